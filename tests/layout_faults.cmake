# scripts/check-layout.py must fail on each fault it is there to find, not
# only pass on today's tree: a small tools/ tree of empty files is written
# into WORK with one fault at a time, and the checker run on it. PYTHON and
# CHECKER name the interpreter and the script.
cmake_minimum_required(VERSION 3.25)

# Each case: a name, then pairs of a file and the folder-qualified header it includes.
set(cases
    "common reaches a program|common/run/a.h|cli/b.h"
    "one program includes the other|gui/a.h|cli/b.h"
    "cycle inside common|common/input/a.h|common/output/b.h|common/output/b.h|common/input/a.h")
set(expected_common_reaches_a_program "common/ reaches cli/: common/run/a.h includes \"cli/b.h\"")
set(expected_one_program_includes_the_other "gui/ reaches cli/, another program's")
set(expected_cycle_inside_common "include cycle common/input -> common/output -> common/input")

foreach(case IN LISTS cases)
    string(REPLACE "|" ";" parts "${case}")
    list(POP_FRONT parts name)
    string(REPLACE " " "_" key "${name}")
    set(tree "${WORK}/${key}")
    file(REMOVE_RECURSE "${tree}")
    while(parts)
        list(POP_FRONT parts file included)
        file(APPEND "${tree}/${file}" "#include \"${included}\"\n")
        file(APPEND "${tree}/${included}" "")
    endwhile()
    execute_process(COMMAND "${PYTHON}" "${CHECKER}" "${tree}" RESULT_VARIABLE status OUTPUT_VARIABLE out
                    ERROR_VARIABLE out)
    if(status EQUAL 0)
        message(FATAL_ERROR "${name}: the checker passed a tree it must refuse")
    endif()
    string(FIND "${out}" "${expected_${key}}" at)
    if(at EQUAL -1)
        message(FATAL_ERROR "${name}: the checker did not say \"${expected_${key}}\":\n${out}")
    endif()
endforeach()
