# What a host writer gets from an installed calicenter: the module (runtime
# component), and the contract's headers with a CMake package and a
# pkg-config file (dev component); and the Debian packages made of the two.

include(CMakePackageConfigHelpers)

set(CALICENTER_MODULE_INSTALL_DIR ${CMAKE_INSTALL_LIBDIR}/calicenter)
set(CALICENTER_CMAKE_INSTALL_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/calicenter)

# MODULE libraries are LIBRARY artefacts on every platform, a DLL included.
install(TARGETS calicenter EXPORT calicenter-targets
    LIBRARY DESTINATION ${CALICENTER_MODULE_INSTALL_DIR})
install(TARGETS calicenter_contract EXPORT calicenter-targets COMPONENT dev)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/calicenter
    DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT dev)

# find_package(calicenter 1 CONFIG REQUIRED): calicenter::contract and
# calicenter::module, whose IMPORTED_LOCATION is the installed module.
install(EXPORT calicenter-targets NAMESPACE calicenter:: FILE calicenter-targets.cmake
    DESTINATION ${CALICENTER_CMAKE_INSTALL_DIR} COMPONENT dev)
configure_package_config_file(cmake/calicenter-config.cmake.in
    ${PROJECT_BINARY_DIR}/package/calicenter-config.cmake
    INSTALL_DESTINATION ${CALICENTER_CMAKE_INSTALL_DIR})
# One major version is one binary contract. The check of the pointer width
# stays on: the layouts are those of a 64-bit target.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/package/calicenter-config-version.cmake
    COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/package/calicenter-config.cmake
    ${PROJECT_BINARY_DIR}/package/calicenter-config-version.cmake
    DESTINATION ${CALICENTER_CMAKE_INSTALL_DIR} COMPONENT dev)

# pkg-config, for hosts built without CMake; relative to its own folder, so that
# the installed tree may move.
file(RELATIVE_PATH pc_prefix ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
string(REGEX REPLACE "/$" "" pc_prefix "${pc_prefix}")
# The contract needs OpenCV's core and nothing else of it, while opencv4.pc
# names every module OpenCV has: the file names the core itself, as this build
# found it, leaving out what the compiler searches anyway.
set(pc_cflags "")
set(pc_libs "")
get_target_property(opencv_core_includes opencv_core INTERFACE_INCLUDE_DIRECTORIES)
foreach(dir IN LISTS opencv_core_includes)
    if(dir AND NOT dir IN_LIST CMAKE_CXX_IMPLICIT_INCLUDE_DIRECTORIES)
        string(APPEND pc_cflags " -I${dir}")
    endif()
endforeach()
get_target_property(opencv_core_file opencv_core LOCATION)
get_filename_component(opencv_core_dir "${opencv_core_file}" DIRECTORY)
get_filename_component(opencv_core_name "${opencv_core_file}" NAME_WE)
string(REGEX REPLACE "^${CMAKE_SHARED_LIBRARY_PREFIX}" "" opencv_core_name "${opencv_core_name}")
if(NOT opencv_core_dir IN_LIST CMAKE_CXX_IMPLICIT_LINK_DIRECTORIES)
    string(APPEND pc_libs "-L${opencv_core_dir} ")
endif()
string(APPEND pc_libs "-l${opencv_core_name}")
set(pc_module_file ${CMAKE_SHARED_MODULE_PREFIX}calicenter${CMAKE_SHARED_MODULE_SUFFIX})
configure_file(cmake/calicenter.pc.in ${PROJECT_BINARY_DIR}/package/calicenter.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/package/calicenter.pc
    DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT dev)

if(NOT PROJECT_IS_TOP_LEVEL)
    # A parent that adds us with add_subdirectory finds the same two targets
    # with the same find_package call, as with FetchContent.
    file(WRITE ${CMAKE_FIND_PACKAGE_REDIRECTS_DIR}/calicenter-config.cmake
        "# calicenter::contract and calicenter::module are targets of this build.\n")
    write_basic_package_version_file(${CMAKE_FIND_PACKAGE_REDIRECTS_DIR}/calicenter-config-version.cmake
        COMPATIBILITY SameMajorVersion)
    return()
endif()

# cpack -G DEB: calicenter (the module and the programs) and calicenter-dev,
# and python3-calicenter when the Python package is built.
set(CALICENTER_PACKAGE_CONTACT "calicenter maintainers <maintainers@calicenter.invalid>" CACHE STRING
    "Maintainer named in the packages")
set(CPACK_PACKAGE_NAME calicenter)
set(CPACK_PACKAGE_CONTACT ${CALICENTER_PACKAGE_CONTACT})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY ${PROJECT_DESCRIPTION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_COMPONENTS_ALL runtime dev)
# Debian's extended description: lines of at most 80 characters.
set(CPACK_COMPONENT_RUNTIME_DESCRIPTION "The plug-in module that a machine-vision host loads to report the centre
of a marked circle, the square template around it and an overlay, with
cali-center, a command-line host that runs it on image files, batches and
videos and measures the circle from the frame's edges, and cali-center-gui,
a window to mark the circle.")
set(CPACK_COMPONENT_DEV_DESCRIPTION "What a host is built against: the headers of the module's binary
contract, a CMake package (calicenter::contract, calicenter::module) and a
pkg-config file.")
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME calicenter)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION science)
set(CPACK_DEBIAN_DEV_PACKAGE_NAME calicenter-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
# Computed from the ELF files by dpkg-shlibdeps (dpkg-dev) with file(1): without
# them CPack quietly writes no Depends at all.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
if(CALICENTER_PYTHON_PACKAGE)
    list(APPEND CPACK_COMPONENTS_ALL python)
    set(CPACK_COMPONENT_PYTHON_DESCRIPTION "The Python package calicenter: measures the marked circle on NumPy frames
as cali-center --refine and --find do, runs the module as cali-center runs
it, and spreads batches of frames over a Dask cluster.")
    set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME python3-calicenter)
    set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
endif()
include(${CMAKE_CURRENT_LIST_DIR}/debian-docs.cmake)
# The packages that hold what the CMake package and the pkg-config file ask
# for: Qt5CoreConfig.cmake and Qt5GuiConfig.cmake, and OpenCVConfig.cmake,
# which Debian ships in libopencv-dev only (libopencv-core-dev has none).
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS
    "calicenter (= ${debian_version}), qtbase5-dev, libopencv-dev")
if(CALICENTER_PYTHON_PACKAGE)
    # The extension is built for one Python minor version (its file name says
    # which), and Module() loads the module of the calicenter package;
    # dpkg-shlibdeps adds the libraries it links.
    set(python_version ${CALICENTER_PYTHON_VERSION_MAJOR}.${CALICENTER_PYTHON_VERSION_MINOR})
    math(EXPR python_next_minor "${CALICENTER_PYTHON_VERSION_MINOR} + 1")
    set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS
        "calicenter (= ${debian_version}), python3 (>= ${python_version}), python3 (<< ${CALICENTER_PYTHON_VERSION_MAJOR}.${python_next_minor}), python3-numpy")
    # cv2 reads the frames in the examples; Dask spreads calicenter.batch.
    set(CPACK_DEBIAN_PYTHON_PACKAGE_RECOMMENDS "python3-opencv, python3-distributed")
endif()
include(CPack)
