# The Windows cross-build (cmake/mingw-w64.cmake): one static executable with
# the libraries of scripts/deps-windows, Boost header-only, tests under Wine.

# No MinGW runtime DLL beside the executable, and static archives only (the
# platform module would take import libraries, *.dll.a, first).
add_link_options(-static)
set(CMAKE_FIND_LIBRARY_SUFFIXES .a)
# Windows 10 and later; Asio asks for the level.
add_compile_definitions(_WIN32_WINNT=0x0A00 WINVER=0x0A00 NOMINMAX)

# Header-only libraries from the build machine's own packages: Boost (Asio,
# Beast, JSON) and stb. Only their folders are put on the path, never the rest
# of /usr/include.
set(VX_HOST_HEADERS ${CMAKE_BINARY_DIR}/host-headers)
file(MAKE_DIRECTORY ${VX_HOST_HEADERS})
foreach(library boost stb)
  find_path(VX_HEADERS_${library} ${library} PATHS /usr/include NO_DEFAULT_PATH
            NO_CMAKE_FIND_ROOT_PATH REQUIRED)
  file(CREATE_LINK ${VX_HEADERS_${library}}/${library} ${VX_HOST_HEADERS}/${library} SYMBOLIC)
endforeach()
include_directories(SYSTEM ${VX_HOST_HEADERS})
# Asio's sockets.
add_library(Boost::headers INTERFACE IMPORTED GLOBAL)
set_target_properties(Boost::headers PROPERTIES INTERFACE_LINK_LIBRARIES "ws2_32;mswsock")

# Boost.JSON header-only: its sources compiled once, here.
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/boost-json/boost_json.cpp
     CONTENT "#include <boost/json/src.hpp>\n")
add_library(vx_boost_json STATIC ${CMAKE_BINARY_DIR}/boost-json/boost_json.cpp)
target_link_libraries(vx_boost_json PUBLIC Boost::headers)
add_library(Boost::json ALIAS vx_boost_json)

# The static libtiff needs the libraries of its codecs.
macro(vx_windows_static_codecs)
  find_package(ZLIB REQUIRED)
  set_property(TARGET TIFF::TIFF APPEND PROPERTY INTERFACE_LINK_LIBRARIES
               PkgConfig::TURBOJPEG ZLIB::ZLIB)
endmacro()

# GoogleTest from Debian's source package, built for the target.
macro(vx_windows_gtest)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  foreach(target gtest gmock gtest_main gmock_main)
    target_compile_options(${target} PRIVATE -w)
  endforeach()
endmacro()

# Test executables run under Wine in a prefix of this build folder; the
# wrapper keeps Wine quiet and puts the stand-in DNS-SD library's folder on
# the search path when a test names one.
find_program(VX_WINE wine)
if(VX_WINE)
  set(VX_WINEPREFIX ${CMAKE_BINARY_DIR}/wine CACHE PATH "Wine prefix of the tests")
  set(CMAKE_CROSSCOMPILING_EMULATOR ${PROJECT_SOURCE_DIR}/tests/wine/run;${VX_WINEPREFIX})
endif()

# A folder as Wine's Windows programs see it (Wine maps Z: to /).
function(vx_wine_path out path)
  string(REPLACE "/" "\\" windows "${path}")
  set(${out} "Z:${windows}" PARENT_SCOPE)
endfunction()

# The host starts the plug-in without a console, and a console program would
# flash a window then: the executable is a GUI program, which writes its log to
# a standard-error handle when its starter gives it one (set once the target
# exists, at the end of the top-level folder).
cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL set_target_properties
               Lyrabell.ESD.Plugin PROPERTIES WIN32_EXECUTABLE ON)
