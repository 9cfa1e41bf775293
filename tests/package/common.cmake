# Shared by the package checks, which run as cmake -P scripts. They get the
# build under test from their -D arguments: BUILD_DIR, SOURCE_DIR, WORK (a
# folder of their own), CONFIG, GENERATOR, GENERATOR_PLATFORM, CXX_COMPILER,
# TOOLCHAIN_FILE, EXE_SUFFIX, and with vcpkg VCPKG_INSTALLED_DIR and
# VCPKG_TARGET_TRIPLET.

# run_or_fail(<what> <command...>): the command's standard output lands in
# run_output; a failure ends the check with everything the command said.
function(run_or_fail what)
    execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "${what} failed (${status}):\n${out}\n${err}")
    endif()
    set(run_output "${out}" PARENT_SCOPE)
endfunction()

# build_consumer(<source> <binary> [NO_BUILD_TYPE] [ARGS <-D...>...]):
# configures and builds a project as its user would, with the generator,
# compiler and configuration of the build under test; NO_BUILD_TYPE leaves a
# single-config build's type empty.
function(build_consumer source binary)
    cmake_parse_arguments(ARG "NO_BUILD_TYPE" "" "ARGS" ${ARGN})
    set(build_type "${CONFIG}")
    if(ARG_NO_BUILD_TYPE)
        set(build_type "")
    endif()
    file(REMOVE_RECURSE "${binary}")
    set(configure -S "${source}" -B "${binary}" -G "${GENERATOR}" "-DCMAKE_BUILD_TYPE=${build_type}")
    if(GENERATOR_PLATFORM)
        list(APPEND configure -A "${GENERATOR_PLATFORM}")
    endif()
    if(CXX_COMPILER)
        list(APPEND configure "-DCMAKE_CXX_COMPILER=${CXX_COMPILER}")
    endif()
    if(TOOLCHAIN_FILE)
        list(APPEND configure "-DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN_FILE}")
    endif()
    if(VCPKG_INSTALLED_DIR)
        # The packages vcpkg installed for the build under test; a consumer has no manifest of its own.
        list(APPEND configure "-DVCPKG_INSTALLED_DIR=${VCPKG_INSTALLED_DIR}"
            "-DVCPKG_TARGET_TRIPLET=${VCPKG_TARGET_TRIPLET}" -DVCPKG_MANIFEST_MODE=OFF)
    endif()
    run_or_fail("configuring ${source}" "${CMAKE_COMMAND}" ${configure} ${ARG_ARGS})
    set(build --build "${binary}")
    if(CONFIG)
        list(APPEND build --config "${CONFIG}")
    endif()
    run_or_fail("building ${source}" "${CMAKE_COMMAND}" ${build})
endfunction()

# built_program(<var> <binary> <name>): where a single- or multi-config
# generator put the program.
function(built_program var binary name)
    set(path "${binary}/${CONFIG}/${name}${EXE_SUFFIX}")
    if(NOT EXISTS "${path}")
        set(path "${binary}/${name}${EXE_SUFFIX}")
    endif()
    set(${var} "${path}" PARENT_SCOPE)
endfunction()

# run_example(<program> <frame folder>): runs the example host on a small grey
# frame with a marked circle; the module publishes the marked centre and an
# overlay of the frame's size.
function(run_example program folder)
    # A 64 x 48 grey frame as plain PGM, which every OpenCV reads.
    string(REPEAT "128 " 3072 pixels)
    file(WRITE "${folder}/frame.pgm" "P2\n64 48\n255\n${pixels}\n")
    run_or_fail("the example host" "${program}" "${folder}/frame.pgm" 32.5 24.25 10)
    if(NOT run_output MATCHES "input  ROI \\(type 9\\)" OR NOT run_output MATCHES "center: \\(32\\.5, 24\\.25\\)"
       OR NOT run_output MATCHES "image: 64 x 48")
        message(FATAL_ERROR "the example host printed something else:\n${run_output}")
    endif()
    message(STATUS "the example host printed:\n${run_output}")
    # A circle that is not numbers used to run as (0, 0, 0) and print a centre.
    execute_process(COMMAND "${program}" "${folder}/frame.pgm" a b c RESULT_VARIABLE status OUTPUT_VARIABLE out
        ERROR_VARIABLE err)
    if(status EQUAL 0 OR out MATCHES "center:" OR NOT err MATCHES "not a number: a")
        message(FATAL_ERROR "the example host took a circle of no numbers (${status}):\n${out}\n${err}")
    endif()
endfunction()
