# The application's floors (app/CMakeLists.txt): a folder includes headers of its
# own and of the floors it names below it, never of a higher floor or of a
# neighbour on its own floor. Quoted includes are looked up by name in every
# application folder; a name no folder has (a library's, the system's) is free.
# Used at configure time (include + floor_check_includes) and at build time
# (cmake -DAPP_DIR= -DFLOOR= -DBELOW= -P floor_check.cmake), so that an include
# added after the configure is refused too.

function(floor_check_includes app_dir floor below)
  file(GLOB folders LIST_DIRECTORIES true RELATIVE ${app_dir} ${app_dir}/*)
  set(allowed ${floor} ${below})
  file(GLOB files ${app_dir}/${floor}/*.cpp ${app_dir}/${floor}/*.h)
  set(errors "")
  foreach(file ${files})
    file(STRINGS ${file} lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
    foreach(line ${lines})
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\".*" "\\1" name "${line}")
      get_filename_component(base ${name} NAME)
      set(owner "")
      if(name MATCHES "/")
        # A path: the folder it lands in, seen from the including file.
        get_filename_component(dir ${file} DIRECTORY)
        get_filename_component(target ${dir}/${name} ABSOLUTE)
        file(RELATIVE_PATH rel ${app_dir} ${target})
        if(NOT rel MATCHES "^\\.\\.")
          string(REGEX REPLACE "/.*" "" owner "${rel}")
        endif()
      else()
        foreach(f ${folders})
          if(IS_DIRECTORY ${app_dir}/${f} AND EXISTS ${app_dir}/${f}/${base})
            set(owner ${f})
          endif()
        endforeach()
      endif()
      list(FIND allowed "${owner}" at)
      if(owner AND at EQUAL -1)
        file(RELATIVE_PATH shown ${app_dir}/.. ${file})
        string(APPEND errors "  ${shown} includes \"${name}\" of app/${owner}\n")
      endif()
    endforeach()
  endforeach()
  if(errors)
    if(below)
      string(REPLACE ";" ", " seen "${below}")
      set(seen "its own and ${seen}")
    else()
      set(seen "its own only")
    endif()
    message(FATAL_ERROR "app/${floor} includes a header of a higher or neighbouring floor; "
      "it may include headers of ${seen} (a lower floor calls a higher one through a role it declares):\n${errors}")
  endif()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE AND DEFINED FLOOR)
  floor_check_includes(${APP_DIR} ${FLOOR} "${BELOW}")
endif()
