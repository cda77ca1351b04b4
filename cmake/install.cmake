# The Windows install folder, as the suite lays it out:
#   orrery.exe                                      the launcher users start
#   app\facetshot.exe, packshot.exe, vertexshot.exe  (beside orrery-core.exe,
#                                                   which ships separately)
#   app\orrery-thumbs.dll                           the Explorer thumbnail handler
#                                                   (regsvr32 registers it in place)
#   data\                                           empty; ORRERY_DATA_DIR
# Made by any of (after the cross build):
#   cmake --install build-mingw --prefix out/Orrery
#   cd build-mingw && cpack          (writes Orrery-<version>-win64.zip)
#   cmake --build build-mingw --target installer
#                                    (writes Orrery-<version>-win64-setup.exe,
#                                    cmake/orrery-setup.nsi, with makensis)
#
# On Linux and other freedesktop systems (prefix /usr/local by default):
#   bin/facetshot, packshot, vertexshot, orrery-thumbnailer
#   share/thumbnailers/orrery.thumbnailer     written at install time, so that
#                                             TryExec and Exec hold the prefix
#                                             actually installed to
#   share/mime/packages/orrery-thumbnailer.xml  the 3MF and OBJ types, only
#                                             where the system database lacks them
#   share/doc/orrery-thumbnailer/copyright, changelog.gz
# The Debian package holds the same below /usr, without the MIME package
# (Debian 12's shared-mime-info 2.2 has the types):
#   cd build && cpack -G DEB     (writes orrery-thumbnailer_<version>_<arch>.deb)
if(WIN32)
  if(TARGET orrery)
    install(TARGETS orrery RUNTIME DESTINATION .)
  endif()
  foreach(program facetshot packshot vertexshot)
    if(TARGET ${program})
      install(TARGETS ${program} RUNTIME DESTINATION app)
    endif()
  endforeach()
  # A module library, so its file is a LIBRARY artifact even on Windows.
  if(TARGET orrery-thumbs)
    install(TARGETS orrery-thumbs LIBRARY DESTINATION app)
  endif()
  install(DIRECTORY DESTINATION data)

  # The installer: the install folder staged, then packed by our NSIS script
  # (a 64-bit installer, which CPack's NSIS generator does not make).
  find_program(ORRERY_MAKENSIS makensis)
  if(ORRERY_MAKENSIS)
    set(stage ${PROJECT_BINARY_DIR}/installer-stage)
    set(setup ${PROJECT_BINARY_DIR}/Orrery-${PROJECT_VERSION}-win64-setup.exe)
    add_custom_target(installer
      COMMAND ${CMAKE_COMMAND} -E rm -rf ${stage}
      COMMAND ${CMAKE_COMMAND} --install ${PROJECT_BINARY_DIR} --prefix ${stage}
      COMMAND ${ORRERY_MAKENSIS} -V2 -DVERSION=${PROJECT_VERSION} -DSTAGE=${stage}
              -DOUTFILE=${setup} -DICON=${PROJECT_SOURCE_DIR}/launcher/art/orrery.ico
              ${PROJECT_SOURCE_DIR}/cmake/orrery-setup.nsi
      BYPRODUCTS ${setup}
      COMMENT "Packing ${setup}"
      VERBATIM)
    foreach(target orrery facetshot packshot vertexshot orrery-thumbs)
      if(TARGET ${target})
        add_dependencies(installer ${target})
      endif()
    endforeach()
  endif()

  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_NAME Orrery)
  set(CPACK_PACKAGE_VENDOR Korvane)
  set(CPACK_PACKAGE_FILE_NAME Orrery-${PROJECT_VERSION}-win64)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
  include(CPack)
elseif(UNIX AND NOT APPLE)
  include(GNUInstallDirs)
  foreach(program facetshot packshot vertexshot orrery-thumbnailer)
    if(TARGET ${program})
      install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
    endif()
  endforeach()

  # AUTO installs the MIME package only when no system database already
  # defines both model/3mf and model/obj (shared-mime-info 2.2 and later);
  # ON and OFF decide regardless. A script run may override it, and so may
  # the environment variable ORRERY_MIME_PACKAGE (cpack sets it for DEB):
  #   cmake -DORRERY_MIME_PACKAGE=ON -DCMAKE_INSTALL_PREFIX=... -P build/cmake_install.cmake
  set(ORRERY_MIME_PACKAGE AUTO CACHE STRING "Install the 3MF/OBJ shared-mime-info package: AUTO, ON or OFF")
  set_property(CACHE ORRERY_MIME_PACKAGE PROPERTY STRINGS AUTO ON OFF)

  set(ORRERY_DEB_MAINTAINER "Korvane <orrery@korvane.example>")
  set(doc_dir ${CMAKE_INSTALL_DATADIR}/doc/orrery-thumbnailer)
  install(FILES ${PROJECT_SOURCE_DIR}/cmake/debian/copyright DESTINATION ${doc_dir})
  # Debian's changelog, compressed without a time stamp as Debian policy wants.
  string(TIMESTAMP ORRERY_DEB_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/debian/changelog.in
                 ${PROJECT_BINARY_DIR}/install/changelog @ONLY)
  find_program(ORRERY_GZIP gzip)
  if(ORRERY_GZIP)
    execute_process(COMMAND ${ORRERY_GZIP} -9nf ${PROJECT_BINARY_DIR}/install/changelog)
    install(FILES ${PROJECT_BINARY_DIR}/install/changelog.gz DESTINATION ${doc_dir})
  endif()

  if(TARGET orrery-thumbnailer)
    set(thumbnailer_template ${PROJECT_SOURCE_DIR}/cmake/orrery.thumbnailer.in)
    set(thumbnailer_staged ${PROJECT_BINARY_DIR}/install/orrery.thumbnailer)
    set(mime_package ${PROJECT_SOURCE_DIR}/cmake/orrery-thumbnailer-mime.xml)
    set(gcode_mime_package ${PROJECT_SOURCE_DIR}/cmake/orrery-gcode-mime.xml)
    install(CODE "
      set(exe \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/orrery-thumbnailer\")
      set(ORRERY_THUMBNAILER_TRYEXEC \"\${exe}\")
      set(ORRERY_THUMBNAILER_EXEC \"\${exe}\")
      if(exe MATCHES \"[ \\t\\\"]\")
        # Exec is split like a shell command line: quote a path with blanks.
        string(REPLACE \"\\\"\" \"\\\\\\\"\" quoted \"\${exe}\")
        set(ORRERY_THUMBNAILER_EXEC \"\\\"\${quoted}\\\"\")
      endif()
      configure_file(\"${thumbnailer_template}\" \"${thumbnailer_staged}\" @ONLY)
      file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/thumbnailers\"
           TYPE FILE FILES \"${thumbnailer_staged}\")

      if(NOT DEFINED ORRERY_MIME_PACKAGE AND DEFINED ENV{ORRERY_MIME_PACKAGE})
        set(ORRERY_MIME_PACKAGE \"\$ENV{ORRERY_MIME_PACKAGE}\")
      endif()
      if(NOT DEFINED ORRERY_MIME_PACKAGE)
        set(ORRERY_MIME_PACKAGE \"${ORRERY_MIME_PACKAGE}\")
      endif()
      set(want_mime \"\${ORRERY_MIME_PACKAGE}\")
      if(want_mime STREQUAL \"AUTO\")
        # The system's databases: XDG_DATA_DIRS (default /usr/local/share and
        # /usr/share), leaving out this prefix's own share folder.
        set(dirs \"\$ENV{XDG_DATA_DIRS}\")
        if(dirs STREQUAL \"\")
          set(dirs \"/usr/local/share:/usr/share\")
        endif()
        string(REPLACE \":\" \";\" dirs \"\${dirs}\")
        set(have_3mf OFF)
        set(have_obj OFF)
        foreach(dir IN LISTS dirs)
          if(dir STREQUAL \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}\")
            continue()
          endif()
          if(EXISTS \"\${dir}/mime/model/3mf.xml\")
            set(have_3mf ON)
          endif()
          if(EXISTS \"\${dir}/mime/model/obj.xml\")
            set(have_obj ON)
          endif()
        endforeach()
        if(have_3mf AND have_obj)
          set(want_mime OFF)
          message(STATUS \"MIME package not needed: the system database defines model/3mf and model/obj\")
        else()
          set(want_mime ON)
        endif()
      endif()
      # The G-code types no shared-mime-info release defines yet: always.
      set(mime_dir \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/mime\")
      file(INSTALL DESTINATION \"\${mime_dir}/packages\" TYPE FILE FILES \"${gcode_mime_package}\"
           RENAME orrery-gcode.xml)
      if(want_mime)
        file(INSTALL DESTINATION \"\${mime_dir}/packages\" TYPE FILE FILES \"${mime_package}\"
             RENAME orrery-thumbnailer.xml)
      endif()
      # Packagers (DESTDIR) leave the database to the system's own trigger.
      find_program(update_mime update-mime-database)
      if(update_mime AND \"\$ENV{DESTDIR}\" STREQUAL \"\")
        execute_process(COMMAND \"\${update_mime}\" \"\${mime_dir}\" RESULT_VARIABLE rc)
        if(NOT rc EQUAL 0)
          message(WARNING \"update-mime-database \${mime_dir} failed: \${rc}\")
        endif()
      endif()
    ")
  endif()
  # The Debian package (cpack -G DEB). Debian 12 and later type STL, 3MF and
  # OBJ files themselves, so the package brings only the G-code types
  # (shared-mime-info's trigger updates the database); its libraries come
  # from dpkg-shlibdeps.
  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGE_NAME orrery-thumbnailer)
  set(CPACK_PACKAGE_VENDOR Korvane)
  set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
  set(CPACK_PACKAGE_CONTACT "${ORRERY_DEB_MAINTAINER}")
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_STRIP_FILES ON)
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${ORRERY_DEB_MAINTAINER}")
  set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "shared-mime-info (>= 2.2)")
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "thumbnails of STL, 3MF, OBJ and G-code files for file managers")
  set(CPACK_PACKAGE_DESCRIPTION
      "Orrery draws 3D models (STL, 3MF and OBJ) and G-code as pictures. This package holds the
freedesktop thumbnailer, with which GNOME Files, Thunar and other file managers
show a thumbnail of each model, and the three console renderers facetshot,
packshot and vertexshot.")
  execute_process(COMMAND dpkg --print-architecture OUTPUT_VARIABLE deb_arch
                  OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(deb_arch STREQUAL "")
    set(deb_arch amd64)
  endif()
  set(CPACK_DEBIAN_FILE_NAME orrery-thumbnailer_${PROJECT_VERSION}_${deb_arch}.deb)
  # Read by cpack, for the install it runs into the package's tree.
  set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/cpack-options.cmake)
  include(CPack)
endif()
