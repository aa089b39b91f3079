# Read by CTest before it runs any test, so that `ctest` alone logs in as the project's scripts
# do: each setting the environment does not give gets its default from scripts/login-defaults,
# the file scripts/env.sh reads.
file(STRINGS "${CMAKE_CURRENT_LIST_DIR}/../scripts/login-defaults" settings REGEX "^[A-Za-z_]+=")
foreach(setting IN LISTS settings)
  string(FIND "${setting}" "=" equals)
  string(SUBSTRING "${setting}" 0 ${equals} name)
  math(EXPR value_start "${equals} + 1")
  string(SUBSTRING "${setting}" ${value_start} -1 value)
  if("$ENV{${name}}" STREQUAL "")
    set(ENV{${name}} "${value}")
  endif()
endforeach()
