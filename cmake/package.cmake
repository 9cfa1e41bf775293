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
if(OpenCV_VERSION VERSION_LESS 4)
    set(pc_opencv "opencv >= 3.4")
else()
    set(pc_opencv opencv4)
endif()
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
set(CPACK_COMPONENT_RUNTIME_DESCRIPTION
    "Centre calibration plug-in module for a machine-vision host, with the cali-center command-line host and the cali-center-gui marking window")
set(CPACK_COMPONENT_DEV_DESCRIPTION
    "Host contract of the centre calibration module: headers, CMake package and pkg-config file")
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME calicenter)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION science)
set(CPACK_DEBIAN_DEV_PACKAGE_NAME calicenter-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
# Computed from the ELF files by dpkg-shlibdeps (dpkg-dev) with file(1): without
# them CPack quietly writes no Depends at all.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The packages that hold what the CMake package and the pkg-config file ask
# for: Qt5CoreConfig.cmake, and OpenCVConfig.cmake with opencv4.pc, which
# Debian ships in libopencv-dev only (libopencv-core-dev has neither).
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS
    "calicenter (= ${PROJECT_VERSION}), qtbase5-dev, libopencv-dev")
if(CALICENTER_PYTHON_PACKAGE)
    list(APPEND CPACK_COMPONENTS_ALL python)
    set(CPACK_COMPONENT_PYTHON_DESCRIPTION
        "Python package of the centre calibration module: import calicenter to measure NumPy frames and run batches on Dask")
    set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME python3-calicenter)
    set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
    # The extension is built for one Python minor version (its file name says
    # which), and Module() loads the module of the calicenter package;
    # dpkg-shlibdeps adds the libraries it links.
    set(python_version ${CALICENTER_PYTHON_VERSION_MAJOR}.${CALICENTER_PYTHON_VERSION_MINOR})
    math(EXPR python_next_minor "${CALICENTER_PYTHON_VERSION_MINOR} + 1")
    set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS
        "calicenter (= ${PROJECT_VERSION}), python3 (>= ${python_version}), python3 (<< ${CALICENTER_PYTHON_VERSION_MAJOR}.${python_next_minor}), python3-numpy")
    # cv2 reads the frames in the examples; Dask spreads calicenter.batch.
    set(CPACK_DEBIAN_PYTHON_PACKAGE_RECOMMENDS "python3-opencv, python3-distributed")
endif()
include(CPack)
