# Writes the pkg-config file at installation, for the prefix installed to
# (CMAKE_INSTALL_PREFIX here is that of cmake --install --prefix, or /usr in
# a package).  Its link line names the library directory and, only where
# the loader would not look there by itself, a run path to it.
set (KOV_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
set (libdir "${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}")
set (KOV_PC_RPATH "")
list (FIND KOV_SYSTEM_LIBDIRS "${libdir}" system)
if (system EQUAL -1)
  set (KOV_PC_RPATH " -Wl,-rpath,${libdir}")
endif ()
configure_file (${KOV_PC_IN} ${KOV_PC} @ONLY)
