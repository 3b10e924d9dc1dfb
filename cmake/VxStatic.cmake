# Links every library but glibc statically, libstdc++ and libgcc included, so
# that one executable runs on any distribution with a recent enough glibc.
# Included before the packages are found: from here on they resolve to
# archives. The DNS-SD library is loaded at run time and stays out of the link.
if(VX_SANITIZE)
  message(FATAL_ERROR "VX_STATIC and VX_SANITIZE exclude each other: the sanitizers need shared runtimes")
endif()

# A folder first configured without VX_STATIC remembers shared libraries:
# find them again.
get_property(cached DIRECTORY PROPERTY CACHE_VARIABLES)
foreach(var IN LISTS cached)
  get_property(type CACHE ${var} PROPERTY TYPE)
  if(type STREQUAL "FILEPATH" AND "${${var}}" MATCHES "\\.so(\\.[0-9.]+)?$")
    unset(${var} CACHE)
  endif()
endforeach()

set(CMAKE_FIND_LIBRARY_SUFFIXES .a)
set(Boost_USE_STATIC_LIBS ON)
set(OPENSSL_USE_STATIC_LIBS ON)
add_link_options(-static-libstdc++ -static-libgcc)
# With the libraries inside, the executable carries tens of thousands of relative
# relocations; packed, their table shrinks from hundreds of kilobytes to a few, and
# the loader touches fewer pages at each start.
# A linker that lacks it for the target only warns that it ignores it.
include(CheckCXXSourceCompiles)
set(CMAKE_REQUIRED_LINK_OPTIONS -Wl,-z,pack-relative-relocs)
check_cxx_source_compiles("int main() { return 0; }" VX_LINKER_PACKS_RELATIVE_RELOCS
  FAIL_REGEX "relocs ignored")
unset(CMAKE_REQUIRED_LINK_OPTIONS)
if(VX_LINKER_PACKS_RELATIVE_RELOCS)
  add_link_options(-Wl,-z,pack-relative-relocs)
endif()
# Each function and object in a section of its own, and the linker drops those that
# nothing reaches: most of what the archives bring goes unused, and the less code
# lies around the code that runs, the fewer pages a start maps in.
add_compile_options(-ffunction-sections -fdata-sections)
add_link_options(-Wl,--gc-sections)

# libtiff's archive needs the codecs it was built with; pkg-config names them.
# glibc's own libraries stay shared.
find_package(PkgConfig REQUIRED)
pkg_check_modules(VX_TIFF_LINK REQUIRED QUIET libtiff-4)
set(VX_TIFF_STATIC_DEPS "")
foreach(name IN LISTS VX_TIFF_LINK_STATIC_LIBRARIES)
  if(name MATCHES "^(tiff|m|c|dl|rt|pthread)$" OR name IN_LIST VX_TIFF_STATIC_DEPS)
    continue()
  endif()
  find_library(VX_STATIC_${name} NAMES lib${name}.a REQUIRED)
  list(APPEND VX_TIFF_STATIC_DEPS ${VX_STATIC_${name}})
endforeach()

# Runs once the packages are found, at the end of the top level.
function(vx_static_complete_targets)
  set_property(TARGET TIFF::TIFF APPEND PROPERTY INTERFACE_LINK_LIBRARIES
               ${VX_TIFF_STATIC_DEPS} m Threads::Threads)
endfunction()
cmake_language(DEFER CALL vx_static_complete_targets)
