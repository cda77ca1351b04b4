# Read by cpack before it installs into a package's tree; the install script
# (cmake/install.cmake) takes ORRERY_MIME_PACKAGE from the environment.
if(CPACK_GENERATOR STREQUAL "DEB")
  # The package is for Debian 12 and later, whose database has the types.
  set(ENV{ORRERY_MIME_PACKAGE} OFF)
endif()
