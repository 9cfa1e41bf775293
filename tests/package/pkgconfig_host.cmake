# Reads the installed package's pkg-config file in PREFIX, compiles and links
# examples/host with the flags it gives and nothing else but -fPIC and the one
# library the example uses for itself (OpenCV's imgcodecs, to read the frame), and
# runs it. The libraries must be what the contract needs, Qt Core, Qt Gui and
# OpenCV's core, and no other OpenCV module. PKG_CONFIG names the program.
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/common.cmake)
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
file(GLOB pc_file "${PREFIX}/lib*/pkgconfig/calicenter.pc" "${PREFIX}/lib/*/pkgconfig/calicenter.pc")
if(NOT pc_file)
    message(FATAL_ERROR "no calicenter.pc under ${PREFIX}")
endif()
get_filename_component(pc_dir "${pc_file}" DIRECTORY)
set(ENV{PKG_CONFIG_PATH} "${pc_dir}")

run_or_fail("pkg-config" "${PKG_CONFIG}" --variable=includedir calicenter)
string(STRIP "${run_output}" includedir)
run_or_fail("pkg-config" "${PKG_CONFIG}" --variable=module calicenter)
string(STRIP "${run_output}" module)
if(NOT EXISTS "${includedir}/calicenter/calicenter.h" OR NOT EXISTS "${module}")
    message(FATAL_ERROR "calicenter.pc names ${includedir} and ${module}, which are not the installed files")
endif()
run_or_fail("pkg-config --cflags" "${PKG_CONFIG}" --cflags calicenter)
if(NOT run_output MATCHES "QtCore" OR NOT run_output MATCHES "QtGui" OR NOT run_output MATCHES "opencv")
    message(FATAL_ERROR "pkg-config --cflags calicenter lacks Qt's or OpenCV's headers: ${run_output}")
endif()
separate_arguments(cflags UNIX_COMMAND "${run_output}")

run_or_fail("pkg-config --libs" "${PKG_CONFIG}" --libs calicenter)
string(STRIP "${run_output}" libs_line)
separate_arguments(libs UNIX_COMMAND "${libs_line}")
set(opencv_modules "")
foreach(flag IN LISTS libs)
    if(flag MATCHES "^-l(opencv_.*)$")
        list(APPEND opencv_modules "${CMAKE_MATCH_1}")
    endif()
endforeach()
if(NOT opencv_modules STREQUAL "opencv_core")
    message(FATAL_ERROR "pkg-config --libs calicenter should name OpenCV's core and no other module; "
        "it names '${opencv_modules}': ${libs_line}")
endif()
foreach(qt IN ITEMS Qt5Core Qt5Gui)
    if(NOT "-l${qt}" IN_LIST libs)
        message(FATAL_ERROR "pkg-config --libs calicenter lacks ${qt}: ${libs_line}")
    endif()
endforeach()

set(program "${WORK}/calicenter-example-host${EXE_SUFFIX}")
# -fPIC is what Qt asks of all code that uses it (Qt5::Core's compile
# options); no pkg-config file may carry it, Qt's own included.
run_or_fail("compiling examples/host with pkg-config's flags" "${CXX_COMPILER}" -std=c++17 -fPIC
    "-DCALICENTER_MODULE=\"${module}\"" ${cflags} "${SOURCE_DIR}/examples/host/main.cpp"
    -o "${program}" ${libs} -lopencv_imgcodecs)
run_example("${program}" "${WORK}")
