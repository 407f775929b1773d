# Run at install time (install(CODE) includes it): writes quarvel.pc with
# the prefix that this installation uses, which `cmake --install --prefix`
# may set to something else than the configured one, and installs it.
# Expects PC_TEMPLATE, PC_LIBDIR_REL, PC_INCLUDEDIR_REL, PROJECT_VERSION and
# PC_LIBS_PRIVATE (the libraries that the static archive needs besides those
# of Requires.private, as names or linker flags).
set(PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
foreach(kind LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE "${PC_${kind}_REL}")
    set(PC_${kind} "${PC_${kind}_REL}")
  else()
    set(PC_${kind} "\${prefix}/${PC_${kind}_REL}")
  endif()
endforeach()
if(IS_ABSOLUTE "${PC_LIBDIR_REL}")
  set(pc_dir "${PC_LIBDIR_REL}/pkgconfig")
else()
  set(pc_dir "${CMAKE_INSTALL_PREFIX}/${PC_LIBDIR_REL}/pkgconfig")
endif()
set(PC_LIBS_PRIVATE_FLAGS "")
foreach(lib ${PC_LIBS_PRIVATE})
  if(lib MATCHES "^-")
    string(APPEND PC_LIBS_PRIVATE_FLAGS " ${lib}")
  else()
    string(APPEND PC_LIBS_PRIVATE_FLAGS " -l${lib}")
  endif()
endforeach()
string(STRIP "${PC_LIBS_PRIVATE_FLAGS}" PC_LIBS_PRIVATE_FLAGS)
set(pc_file "$ENV{DESTDIR}${pc_dir}/quarvel.pc")
configure_file("${PC_TEMPLATE}" "${pc_file}" @ONLY)
message(STATUS "Installing: ${pc_file}")
list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${pc_dir}/quarvel.pc")
