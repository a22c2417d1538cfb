# Install layout (GNUInstallDirs). Installed programs find the project's
# shared libraries relative to themselves, so the tree may be installed
# under any prefix, also one given only to `cmake --install --prefix`.
include(GNUInstallDirs)

file(RELATIVE_PATH quorral_bin_to_lib ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_LIBDIR})
set(QUORRAL_BIN_RPATH "$ORIGIN/${quorral_bin_to_lib}")

# The program loads its texts from the "language" folder beside it, so it
# lives in a folder of its own under the library folder, with its texts, and
# the bin folder holds a link to it.
set(QUORRAL_APP_DIR ${CMAKE_INSTALL_LIBDIR}/quorral)
