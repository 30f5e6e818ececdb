# Where an install puts what: included from the top-level CMakeLists.txt
# before the areas, because the server is compiled with the library folder
# it looks in.
#
# libvell32.so is the remote-call library of one business system, without
# a versioned soname, used only by gravlink and vellcall. It therefore goes
# into a private folder of its own, not into the system's library folder,
# where it would claim the name libvell32.so for every program on the
# machine. gravlink looks there by path (server/remote_call/VellLibrary.cpp);
# vellcall finds it through its run path. Both use the folder relative to the
# programs' folder, so that a tree installed with --prefix somewhere else,
# or a package unpacked with dpkg -x, uses its own copy.
include(GNUInstallDirs)

set(GRAVLINK_PRIVATE_LIBDIR "${CMAKE_INSTALL_LIBDIR}/gravlink")
set(GRAVLINK_PRIVATE_FULL_LIBDIR "${CMAKE_INSTALL_FULL_LIBDIR}/gravlink")
file(RELATIVE_PATH GRAVLINK_PRIVATE_LIBDIR_FROM_BINDIR
     "${CMAKE_INSTALL_FULL_BINDIR}" "${GRAVLINK_PRIVATE_FULL_LIBDIR}")
