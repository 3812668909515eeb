# cmake -DSOURCES=<sources> -DMODULE=<VarnoLayering.cmake> -DLAYERS=<a|b|c,d|...>
#       -DWORK=<scratch folder> -DPROJECT=<project's source folder>
#       -DGENERATOR=<generator> -DMAKE_PROGRAM=<its tool> -DCXX=<compiler>
#       -P check_layering.cmake
#
# Copies the source folders, runs the include check on the copy as it stands
# (it must pass), then once for each planted include (each must fail, naming
# the file and the include). Then follows CONTRIBUTING.md's steps to add a
# folder on a copy of the project, configured as the build configures it: a
# widget layer and a view named in the layer lists of the sources'
# CMakeLists.txt, each with its test folder, must configure, and includes
# that point the wrong way from or into them must fail the configure step.

cmake_minimum_required(VERSION 3.25)
string(REPLACE "|" ";" layers "${LAYERS}")

# Each case: "<folder>/<file>|<include line>|<why it is wrong>".
set(plants
    "records/Planted.cpp|#include \"engine/VARNOProcess.h\"|records include the engine"
    "base/Planted.h|#include \"platform/Clock.h\"|the lowest folder includes a higher one"
    "engine/Planted.cpp|#include \"model/AppModel.h\"|the engine includes the model"
    "model/Planted.cpp|#include \"kit/VarnoColor.h\"|the core includes a widget folder"
    "cards/Planted.cpp|#include \"sheets/ContributeSheet.h\"|a view includes a sibling view"
    "workshop/Planted.h|#include \"cards/CardParts.h\"|the shelf includes the cards"
    "widgets/Planted.cpp|#include \"cards/CardParts.h\"|a shared widget includes a view"
    "kit/Planted.cpp|#include \"widgets/Skeleton.h\"|the kit includes a folder above it"
    "shell/Planted.cpp|#include \"screenshots/ScreenshotScenes.h\"|the app includes the screenshot scenes"
    "newfolder/Planted.cpp|#include \"kit/VarnoColor.h\"|a folder that is in no layer")

function(run_check root out_result out_output)
    set(script "${WORK}/run.cmake")
    file(WRITE "${script}" "cmake_minimum_required(VERSION 3.25)\ninclude([[${MODULE}]])\nvarno_check_include_layers([[${root}]] LAYERS")
    foreach(layer IN LISTS layers)
        file(APPEND "${script}" " [[${layer}]]")
    endforeach()
    file(APPEND "${script}" ")\n")
    execute_process(COMMAND "${CMAKE_COMMAND}" -P "${script}"
        RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
    set(${out_result} "${result}" PARENT_SCOPE)
    set(${out_output} "${output}" PARENT_SCOPE)
endfunction()

file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
set(copy "${WORK}/sources")
file(COPY "${SOURCES}/" DESTINATION "${copy}" FILES_MATCHING PATTERN "*.h" PATTERN "*.cpp")

set(failures "")
run_check("${copy}" result output)
if(NOT result EQUAL 0)
    list(APPEND failures "the untouched sources fail the check:\n${output}")
endif()

foreach(plant IN LISTS plants)
    string(REPLACE "|" ";" parts "${plant}")
    list(GET parts 0 file)
    list(GET parts 1 line)
    list(GET parts 2 why)
    get_filename_component(folder "${copy}/${file}" DIRECTORY)
    file(MAKE_DIRECTORY "${folder}")
    file(WRITE "${copy}/${file}" "${line}\n")
    run_check("${copy}" result output)
    file(REMOVE "${copy}/${file}")
    if(file MATCHES "^newfolder/")
        file(REMOVE_RECURSE "${copy}/newfolder")
        set(expected "newfolder/ is in no layer")
    else()
        string(REGEX REPLACE "^#include \"(.*)\"$" "\\1" included "${line}")
        set(expected "${file} includes ${included}")
    endif()
    if(result EQUAL 0)
        list(APPEND failures "passed although ${why} (${file}: ${line})")
    else()
        string(FIND "${output}" "${expected}" at)
        if(at EQUAL -1)
            list(APPEND failures "failed without naming \"${expected}\" (${why}):\n${output}")
        endif()
    endif()
endforeach()

# Adding a folder, as CONTRIBUTING.md says: a widget layer `addedlayer` between
# the shared widgets and the views, and a view `addedview` beside the others.
set(project "${WORK}/project")
foreach(part CMakeLists.txt cmake dashboard/Sources dashboard/Resources dashboard/Tests)
    get_filename_component(parent "${project}/${part}" DIRECTORY)
    file(COPY "${PROJECT}/${part}" DESTINATION "${parent}")
endforeach()
set(lists_file "${project}/dashboard/Sources/VARNO/CMakeLists.txt")
file(READ "${lists_file}" edited)
string(REPLACE "\nset(VARNO_UI_SUBSYSTEMS kit widgets "
    "\nset(VARNO_UI_SUBSYSTEMS kit widgets addedlayer " edited "${edited}")
string(REPLACE "\nset(VARNO_UI_VIEWS " "\nset(VARNO_UI_VIEWS addedview " edited "${edited}")
if(NOT edited MATCHES "widgets addedlayer " OR NOT edited MATCHES "VIEWS addedview ")
    list(APPEND failures "the sources' CMakeLists.txt has no line set(VARNO_UI_SUBSYSTEMS kit widgets …) or set(VARNO_UI_VIEWS …) to add a folder to, as CONTRIBUTING.md says")
endif()
file(WRITE "${lists_file}" "${edited}")
set(source "${project}/dashboard/Sources/VARNO")
file(WRITE "${source}/addedlayer/AddedLayer.h" "#pragma once\n#include \"widgets/Skeleton.h\"\n")
file(WRITE "${source}/addedview/AddedView.h" "#pragma once\n#include \"addedlayer/AddedLayer.h\"\n")
foreach(folder addedlayer addedview)
    file(WRITE "${project}/dashboard/Tests/${folder}/CMakeLists.txt" "varno_add_test_suite(${folder} UI)\n")
    file(WRITE "${project}/dashboard/Tests/${folder}/tst_${folder}.cpp" "VARNO_TEST_CLASS(TestAdded)\n")
endforeach()

set(build "${WORK}/project-build")
function(configure_copy out_result out_output)
    execute_process(COMMAND "${CMAKE_COMMAND}" -S "${project}" -B "${build}" -G "${GENERATOR}"
            "-DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM}" "-DCMAKE_CXX_COMPILER=${CXX}"
            -DCMAKE_BUILD_TYPE=Debug -DVARNO_BUILD_BENCHMARKS=OFF
        RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
    set(${out_result} "${result}" PARENT_SCOPE)
    set(${out_output} "${output}" PARENT_SCOPE)
endfunction()

configure_copy(result output)
if(NOT result EQUAL 0)
    list(APPEND failures "a widget layer and a view added as CONTRIBUTING.md says do not configure:\n${output}")
endif()

# Each: "<folder>/<file>|<include>|<why it is wrong>", planted together.
set(added_plants
    "kit/PlantedAbove.cpp|addedlayer/AddedLayer.h|the kit includes the added layer above it"
    "addedlayer/PlantedView.cpp|cards/CardParts.h|the added layer includes a view above it"
    "addedview/PlantedSibling.cpp|cards/CardParts.h|the added view includes a sibling view"
    "cards/PlantedSibling.cpp|addedview/AddedView.h|a view includes the added view")
foreach(plant IN LISTS added_plants)
    string(REPLACE "|" ";" parts "${plant}")
    list(GET parts 0 file)
    list(GET parts 1 included)
    file(WRITE "${source}/${file}" "#include \"${included}\"\n")
endforeach()
configure_copy(result output)
if(result EQUAL 0)
    list(APPEND failures "the project with includes planted into and out of the added folders configures")
endif()
foreach(plant IN LISTS added_plants)
    string(REPLACE "|" ";" parts "${plant}")
    list(GET parts 0 file)
    list(GET parts 1 included)
    list(GET parts 2 why)
    string(FIND "${output}" "${file} includes ${included}" at)
    if(at EQUAL -1)
        list(APPEND failures "the configure step did not name \"${file} includes ${included}\" (${why}):\n${output}")
    endif()
endforeach()

if(failures)
    list(JOIN failures "\n" listed)
    message(FATAL_ERROR "${listed}")
endif()
list(LENGTH plants count)
list(LENGTH added_plants added_count)
message(STATUS "The include check passes the sources and stops all ${count} planted includes; "
    "a widget layer and a view added to the layer lists configure, and the ${added_count} "
    "includes planted into and out of them are stopped")
