// Registration of the thumbnail handler: its class under
// <root>\Software\Classes\CLSID and the thumbnail handler slot of each model
// extension, under the extension itself and under
// SystemFileAssociations\<ext> (which a new default app for the extension
// does not hide). The root is HKCU for one user (no administrator rights) or
// HKLM for every user. regsvr32 (DllRegisterServer) and the installer
// (DllInstall) both walk this one table.
#pragma once

#include <windows.h>

enum RegistrationScope {
  kRegistrationUser,     // HKEY_CURRENT_USER\Software\Classes
  kRegistrationMachine,  // HKEY_LOCAL_MACHINE\Software\Classes
};

// Writes every row of the registration table, top to bottom, then tells the
// shell once that associations changed. A handler another program had put in
// one of the slots is replaced and remembered below the class key, for
// registration_unregister to put back. On failure the registration is
// removed again. Returns S_OK or the first failure as an HRESULT.
HRESULT registration_register(RegistrationScope scope);

// Undoes the table bottom to top: deletes the values written; empties a
// handler slot only while it still names this class (putting back the
// handler it replaced, if any), so another program's registration stays;
// then removes every key left without values and subkeys, up to but not
// including Software\Classes and its CLSID key; then tells the shell.
// Returns S_OK, also when nothing was registered, or the first failure as an
// HRESULT.
HRESULT registration_unregister(RegistrationScope scope);

// Changes nothing: S_OK when every key of the table could be written (the
// key itself, or its nearest existing parent for a key still to be made),
// else the first refusal as an HRESULT (E_ACCESSDENIED for a key made
// read-only by policy). Lets an installer refuse before it replaces files.
HRESULT registration_check(RegistrationScope scope);

// DllInstall's command line: words "user" (the default) or "machine", and
// "check" to ask registration_check instead of registering. Returns false
// for any other word.
bool registration_parse(const wchar_t* command_line, RegistrationScope* scope, bool* check);
