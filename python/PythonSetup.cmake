# Chooses the interpreter the Python package is built and tested for, and finds pybind11.
#
# Debian's own /usr/bin/python3 is the one that python3-numpy and python3-pybind11 serve; the
# first python3 on the PATH may be another interpreter without them. So the default is
# /usr/bin/python3 when it imports numpy; -DPython3_EXECUTABLE=/path/to/python chooses
# another. Sets ROTCOIL_PYBIND11_FOUND when that interpreter has numpy, its development
# files and pybind11.
if(NOT DEFINED Python3_EXECUTABLE AND EXISTS /usr/bin/python3)
  execute_process(COMMAND /usr/bin/python3 -c "import numpy"
                  RESULT_VARIABLE rotcoil_numpy_missing OUTPUT_QUIET ERROR_QUIET)
  if(rotcoil_numpy_missing EQUAL 0)
    set(Python3_EXECUTABLE /usr/bin/python3 CACHE FILEPATH "The interpreter of the Python package")
  endif()
endif()

set(ROTCOIL_PYBIND11_FOUND OFF)
find_package(Python3 COMPONENTS Interpreter Development.Module QUIET)
if(Python3_FOUND)
  execute_process(COMMAND ${Python3_EXECUTABLE} -c "import numpy"
                  RESULT_VARIABLE rotcoil_numpy_missing OUTPUT_QUIET ERROR_QUIET)
  if(NOT rotcoil_numpy_missing EQUAL 0)
    message(STATUS "Python package off: ${Python3_EXECUTABLE} has no numpy "
                   "(choose another with -DPython3_EXECUTABLE=...)")
    set(Python3_FOUND OFF)
  endif()
endif()
if(Python3_FOUND)
  # pybind11 from the system (pybind11-dev), else from the interpreter's own pybind11.
  find_package(pybind11 CONFIG QUIET)
  if(NOT pybind11_FOUND)
    execute_process(COMMAND ${Python3_EXECUTABLE} -c "import pybind11; print(pybind11.get_cmake_dir())"
                    OUTPUT_VARIABLE rotcoil_pybind11_dir OUTPUT_STRIP_TRAILING_WHITESPACE
                    RESULT_VARIABLE rotcoil_pybind11_missing ERROR_QUIET)
    if(rotcoil_pybind11_missing EQUAL 0)
      find_package(pybind11 CONFIG QUIET PATHS ${rotcoil_pybind11_dir} NO_DEFAULT_PATH)
    endif()
  endif()
  if(pybind11_FOUND)
    set(ROTCOIL_PYBIND11_FOUND ON)
  endif()
endif()
