; The Windows installer: Orrery-<version>-win64-setup.exe, a 64-bit program
; (so it sees the 64-bit registry and Program Files), built on Debian with
; makensis by the cross build's `installer` target:
;   makensis -DVERSION=3.10.2.0 -DSTAGE=<cmake --install folder>
;            -DOUTFILE=<setup.exe> -DICON=<orrery.ico> orrery-setup.nsi
;
; Per user by default (%LOCALAPPDATA%\Programs\Orrery, HKCU, no
; administrator rights); /AllUsers, run elevated, installs for every user
; (Program Files, HKLM). /S is silent, /D=<folder> (last, unquoted) chooses
; the folder. The thumbnail handler registers itself: the installer calls
; the DLL's own DllInstall, which walks the one registration table regsvr32
; uses too, so the installer holds no copy of it.
;
; Exit codes (silent mode shows no message, the code tells):
;   0 installed   1 cancelled   2 other failure
;   3 the install folder cannot be written
;   4 the registry keys cannot be written (read-only by policy, or HKLM
;     without administrator rights)
;   5 a file in use could not be replaced
; On 3, 4 and 5 nothing of the new version stays and the previous install,
; if any, keeps working.

Target amd64-unicode
Unicode true
ManifestDPIAware true
RequestExecutionLevel user
SetCompressor /SOLID lzma

!ifndef VERSION | STAGE | OUTFILE
  !error "define VERSION, STAGE and OUTFILE"
!endif

!define PRODUCT "Orrery"
!define PUBLISHER "Korvane"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Orrery"
!define HANDLER "app\orrery-thumbs.dll"

Name "${PRODUCT}"
OutFile "${OUTFILE}"
BrandingText "${PRODUCT} ${VERSION}"
VIProductVersion "${VERSION}"
VIAddVersionKey /LANG=1033 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=1033 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=1033 "FileDescription" "${PRODUCT} Setup"
VIAddVersionKey /LANG=1033 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "LegalCopyright" "Copyright (C) ${PUBLISHER}. All rights reserved."

!include "MUI2.nsh"
!include "LogicLib.nsh"
!include "FileFunc.nsh"

!ifdef ICON
  !define MUI_ICON "${ICON}"
  !define MUI_UNICON "${ICON}"
!endif
!define MUI_ABORTWARNING
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

Var Scope      ; "user" or "machine": the DLL's registration scope
Var Previous   ; "1" when an install was in this folder before

; --- files -------------------------------------------------------------------
; Each file of the suite, with what this run did to it: "" untouched, "-"
; written where there was none, else the name its previous version was moved
; aside to, so that a failure can put it back.
!macro SUITE_FILES DO
  !insertmacro ${DO} orrery "." "orrery.exe"
  !insertmacro ${DO} facetshot "app" "facetshot.exe"
  !insertmacro ${DO} packshot "app" "packshot.exe"
  !insertmacro ${DO} vertexshot "app" "vertexshot.exe"
  !insertmacro ${DO} handler "app" "orrery-thumbs.dll"
!macroend

!macro DECLARE ID DIR NAME
  Var aside_${ID}
!macroend
!insertmacro SUITE_FILES DECLARE

; $0: a file of the install folder. Moves it aside when it exists (a loaded
; DLL or a running program can be renamed, not overwritten) to the first
; free name of $0.old, $0.old1 ... $0.old9; $1 gets that name, or "" when
; there was no file. Error flag set when it exists and cannot be moved.
Function SetAside
  StrCpy $1 ""
  ClearErrors
  IfFileExists "$0" 0 done
  Delete "$0.old"
  StrCpy $2 ""
  ${For} $3 0 9
    ${If} $3 > 0
      StrCpy $2 $3
    ${EndIf}
    ${IfNot} ${FileExists} "$0.old$2"
      ClearErrors
      Rename "$0" "$0.old$2"
      ${IfNot} ${Errors}
        StrCpy $1 "$0.old$2"
        Goto done
      ${EndIf}
    ${EndIf}
  ${Next}
  SetErrors
done:
FunctionEnd

!macro PUT ID DIR NAME
  !if /FileExists "${STAGE}/${DIR}/${NAME}"
    ${If} $R0 == 0
      StrCpy $0 "$INSTDIR\${DIR}\${NAME}"
      Call SetAside
      ${If} ${Errors}
        StrCpy $R0 5
      ${Else}
        ; From here the file is ours to undo: "-" when there was none before.
        StrCpy $aside_${ID} "-"
        ${If} $1 != ""
          StrCpy $aside_${ID} $1
        ${EndIf}
        ; try: a file that cannot be written sets the error flag instead of
        ; asking Abort/Retry/Ignore, whose Abort would skip the putting back.
        ClearErrors
        SetOutPath "$INSTDIR\${DIR}"
        SetOverwrite try
        File "${STAGE}/${DIR}/${NAME}"
        SetOverwrite on
        ${If} ${Errors}
          StrCpy $R0 5
        ${EndIf}
      ${EndIf}
    ${EndIf}
  !endif
!macroend

; After a failure: the new file goes, the previous one comes back; files
; not reached are left as they are.
!macro PUT_BACK ID DIR NAME
  !if /FileExists "${STAGE}/${DIR}/${NAME}"
    ${If} $aside_${ID} == "-"
      Delete "$INSTDIR\${DIR}\${NAME}"
    ${ElseIf} $aside_${ID} != ""
      Delete "$INSTDIR\${DIR}\${NAME}"
      Rename "$aside_${ID}" "$INSTDIR\${DIR}\${NAME}"
    ${EndIf}
  !endif
!macroend

; After success: the previous versions go now, or, while still loaded, at
; the next install, uninstall or (for all users) reboot.
!macro DROP_ASIDE ID DIR NAME
  !if /FileExists "${STAGE}/${DIR}/${NAME}"
    Delete "$INSTDIR\${DIR}\${NAME}.old*"
    ${If} $aside_${ID} != "-"
    ${AndIf} $aside_${ID} != ""
    ${AndIf} ${FileExists} "$aside_${ID}"
      Delete /REBOOTOK "$aside_${ID}"
    ${EndIf}
  !endif
!macroend

!macro FAIL CODE TEXT
  MessageBox MB_OK|MB_ICONSTOP "${TEXT}" /SD IDOK
  SetErrorLevel ${CODE}
!macroend

; $0 = the DLL, $1 = DllInstall's command line; $0 gets the HRESULT
; (0 for S_OK), or "error" when the DLL could not be loaded.
!macro DLL_INSTALL FLAG
  System::Call '"$0"::DllInstall(i ${FLAG}, w r1) i .r0 ? u'
!macroend

Function .onInit
  StrCpy $Scope "user"
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/AllUsers" $1
  ${IfNot} ${Errors}
    StrCpy $Scope "machine"
  ${EndIf}
  ${If} $Scope == "machine"
    SetShellVarContext all
    UserInfo::GetAccountType
    Pop $1
    ${If} $1 != "Admin"
      !insertmacro FAIL 4 "Installing for all users needs administrator rights: run Setup as administrator, or without /AllUsers for yourself only."
      Quit
    ${EndIf}
  ${Else}
    SetShellVarContext current
  ${EndIf}
  ; /D= wins; else the folder of the install being upgraded; else the default.
  ; NSIS drops a /D= folder it finds unusable (below a file, say), and cuts
  ; /D= from $CMDLINE: the process's own command line tells. Such a folder
  ; is a refusal, not a reason to install elsewhere.
  System::Call 'kernel32::GetCommandLineW() w .r2'
  ClearErrors
  ${GetOptions} $2 "/D=" $1
  ${IfNot} ${Errors}
  ${AndIf} $INSTDIR == ""
    !insertmacro FAIL 3 "Setup cannot use the folder $1."
    Quit
  ${EndIf}
  ${If} $INSTDIR == ""
    ReadRegStr $INSTDIR SHCTX "${UNINSTALL_KEY}" "InstallLocation"
  ${EndIf}
  ${If} $INSTDIR == ""
    ${If} $Scope == "machine"
      StrCpy $INSTDIR "$PROGRAMFILES64\${PRODUCT}"
    ${Else}
      StrCpy $INSTDIR "$LOCALAPPDATA\Programs\${PRODUCT}"
    ${EndIf}
  ${EndIf}
FunctionEnd

Section "Orrery"
  StrCpy $R0 0
  StrCpy $Previous ""
  ${If} ${FileExists} "$INSTDIR\${HANDLER}"
    StrCpy $Previous 1
  ${EndIf}

  ; The folder: made and written to before anything else.
  StrCpy $R1 ""
  ${IfNot} ${FileExists} "$INSTDIR\*.*"
    StrCpy $R1 1  ; made by us: removed again on failure
  ${EndIf}
  ClearErrors
  CreateDirectory "$INSTDIR\app"
  CreateDirectory "$INSTDIR\data"
  FileOpen $0 "$INSTDIR\app\orrery-setup.tmp" w
  ${If} ${Errors}
    StrCpy $R0 3
  ${Else}
    FileClose $0
    Delete "$INSTDIR\app\orrery-setup.tmp"
  ${EndIf}

  ; The registry: the new handler tells, changing nothing, whether its
  ; registration could be written.
  ${If} $R0 == 0
    InitPluginsDir
    File "/oname=$PLUGINSDIR\orrery-thumbs.dll" "${STAGE}/${HANDLER}"
    StrCpy $0 "$PLUGINSDIR\orrery-thumbs.dll"
    StrCpy $1 "$Scope check"
    !insertmacro DLL_INSTALL 1
    Delete "$PLUGINSDIR\orrery-thumbs.dll"
    ${If} $0 != 0
      DetailPrint "registration check: $0"
      StrCpy $R0 4
    ${EndIf}
  ${EndIf}
  ${If} $R0 == 0
    ; The uninstall key, probed with a value written and taken away again.
    ClearErrors
    WriteRegStr SHCTX "${UNINSTALL_KEY}" "OrrerySetupCheck" ""
    ${If} ${Errors}
      StrCpy $R0 4
    ${EndIf}
    DeleteRegValue SHCTX "${UNINSTALL_KEY}" "OrrerySetupCheck"
    DeleteRegKey /IfEmpty SHCTX "${UNINSTALL_KEY}"
  ${EndIf}

  ${If} $R0 == 0
    !insertmacro SUITE_FILES PUT
  ${EndIf}
  ; A reinstall of the same version must have written the files too: the
  ; handler on disk is the one this installer carries.
  ${If} $R0 == 0
    GetDLLVersionLocal "${STAGE}/${HANDLER}" $2 $3
    GetDLLVersion "$INSTDIR\${HANDLER}" $4 $5
    ${If} $2 != $4
    ${OrIf} $3 != $5
      StrCpy $R0 5
    ${EndIf}
  ${EndIf}

  ${If} $R0 == 0
    StrCpy $0 "$INSTDIR\${HANDLER}"
    StrCpy $1 "$Scope"
    !insertmacro DLL_INSTALL 1
    ${If} $0 != 0
      DetailPrint "registration: $0"
      StrCpy $R0 4
    ${EndIf}
  ${EndIf}

  ${If} $R0 != 0
    !insertmacro SUITE_FILES PUT_BACK
    ${If} $Previous == 1
      ; A failed registration takes its rows away: the previous handler
      ; registers again (a version without DllInstall, for one user, through
      ; DllRegisterServer).
      StrCpy $0 "$INSTDIR\${HANDLER}"
      StrCpy $1 "$Scope"
      !insertmacro DLL_INSTALL 1
      ${If} $0 != 0
      ${AndIf} $Scope == "user"
        System::Call '"$INSTDIR\${HANDLER}"::DllRegisterServer() i .r0 ? u'
      ${EndIf}
    ${Else}
      RMDir "$INSTDIR\app"
      RMDir "$INSTDIR\data"
      ${If} $R1 == 1
        RMDir "$INSTDIR"
      ${EndIf}
    ${EndIf}
    ${If} $R0 == 3
      !insertmacro FAIL 3 "Setup cannot write to $INSTDIR. Choose a folder you may write to."
    ${ElseIf} $R0 == 4
      !insertmacro FAIL 4 "Setup cannot write the thumbnail handler's registry keys (they may be locked by a policy). Nothing was changed."
    ${Else}
      !insertmacro FAIL 5 "Setup cannot replace a file in $INSTDIR: it is in use. Close the Orrery programs and try again. Nothing was changed."
    ${EndIf}
    SetOutPath "$TEMP"
    Abort
  ${EndIf}

  !insertmacro SUITE_FILES DROP_ASIDE
  WriteUninstaller "$INSTDIR\uninstall.exe"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\orrery.exe,0"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD SHCTX "${UNINSTALL_KEY}" "EstimatedSize" $0
  WriteRegDWORD SHCTX "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD SHCTX "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

; --- uninstaller ---------------------------------------------------------------
; Options: /S silent; /RemoveData also deletes the contents of data\ (asked
; in the interactive mode; kept by default).

Function un.onInit
  ; The install this uninstaller belongs to: for all users when the
  ; machine's uninstall key names this folder.
  StrCpy $Scope "user"
  SetShellVarContext current
  ReadRegStr $0 HKLM "${UNINSTALL_KEY}" "InstallLocation"
  ${If} $0 == $INSTDIR
    StrCpy $Scope "machine"
    SetShellVarContext all
  ${EndIf}
FunctionEnd

Section "Uninstall"
  ; Unregistered first: a failure leaves the install whole.
  ${If} ${FileExists} "$INSTDIR\${HANDLER}"
    StrCpy $0 "$INSTDIR\${HANDLER}"
    StrCpy $1 "$Scope"
    !insertmacro DLL_INSTALL 0
    ${If} $0 != 0
      !insertmacro FAIL 4 "The thumbnail handler's registry keys cannot be removed (they may be locked by a policy). Nothing was removed."
      Abort
    ${EndIf}
  ${EndIf}

  ; A file still loaded (the handler in Explorer) goes at reboot for all
  ; users; for one user, at the next install or uninstall.
  !macro UN_DELETE ID DIR NAME
    Delete /REBOOTOK "$INSTDIR\${DIR}\${NAME}"
    Delete /REBOOTOK "$INSTDIR\${DIR}\${NAME}.old*"
  !macroend
  !insertmacro SUITE_FILES UN_DELETE
  RMDir "$INSTDIR\app"

  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/RemoveData" $1
  ${IfNot} ${Errors}
    RMDir /r "$INSTDIR\data"
  ${ElseIf} ${FileExists} "$INSTDIR\data\*.*"
    RMDir "$INSTDIR\data"
    ${If} ${FileExists} "$INSTDIR\data\*.*"
      MessageBox MB_YESNO|MB_ICONQUESTION "Also delete your files in $INSTDIR\data?" /SD IDNO IDNO keep
      RMDir /r "$INSTDIR\data"
    keep:
    ${EndIf}
  ${EndIf}

  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  DeleteRegKey SHCTX "${UNINSTALL_KEY}"
  ; The parents an install for one user may have made, when left empty.
  ${If} $Scope == "user"
    ${If} $INSTDIR == "$LOCALAPPDATA\Programs\${PRODUCT}"
      RMDir "$LOCALAPPDATA\Programs"
    ${EndIf}
    DeleteRegKey /IfEmpty HKCU "Software\Microsoft\Windows\CurrentVersion\Uninstall"
  ${EndIf}
SectionEnd
