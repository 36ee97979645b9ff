# The application's floors (app/CMakeLists.txt): a folder includes headers of its
# own and of the floors it names below it, never of a higher floor or of a
# neighbour on its own floor. Quoted includes are looked up by name in every
# application folder; a name no folder has (a library's, the system's) is free.
# A floor above app/fiscal (one that names fiscal below it) asks the controller
# only through app/fiscal's typed requests: none of its files builds a controller
# command or reads an answer field by number (floor_check_words).
# Used at configure time (include + floor_check) and at build time
# (cmake -DAPP_DIR= -DFLOOR= -DBELOW= -P floor_check.cmake), so that an include
# or a command build added after the configure is refused too.

if(CMAKE_SCRIPT_MODE_FILE)
  cmake_minimum_required(VERSION 3.25) # the policies of the build's own run
endif()

# The packet class whose builders and readers the floors above app/fiscal may not call.
set(FLOOR_CHECK_QMCOMMAND ${CMAKE_CURRENT_LIST_DIR}/../fiscal/command/qmcommand.h)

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

# Refuses a command build or a numbered answer field read in any file of a floor,
# naming file and line: the command builders (Cmd..., Make..., SetCmdBuf) and the field
# readers (GetField...) of QMCommand, named as the class declares them. A bare
# GetField is the packet's only with two arguments (another class's three-argument
# one is free). Comments are passed over.
function(floor_check_words app_dir floor)
  file(READ ${FLOOR_CHECK_QMCOMMAND} decls)
  string(REGEX MATCHALL "virtual [^(;]*[ *&](Cmd|Make|GetField|SetCmdBuf)[A-Za-z0-9_]*\\(" found "${decls}")
  set(names "")
  foreach(d ${found})
    string(REGEX REPLACE ".*[ *&]([A-Za-z0-9_]+)\\($" "\\1" n "${d}")
    list(APPEND names ${n})
  endforeach()
  list(REMOVE_DUPLICATES names)
  if(NOT names)
    message(FATAL_ERROR "floor check: no command builders found in ${FLOOR_CHECK_QMCOMMAND}")
  endif()

  file(GLOB files ${app_dir}/${floor}/*.cpp ${app_dir}/${floor}/*.h)
  list(SORT files)
  set(errors "")
  foreach(file ${files})
    get_filename_component(base ${file} NAME)
    file(RELATIVE_PATH shown ${app_dir}/.. ${file})
    file(READ ${file} text)
    # Block comments (their line ends kept, so lines keep their numbers), then line
    # comments (a "//" right after ':' is a URL's and kept).
    while(TRUE)
      string(REGEX MATCH "/\\*([^*]|\\*+[^*/])*\\*+/" comment "${text}")
      if(comment STREQUAL "")
        break()
      endif()
      string(REGEX REPLACE "[^\n]" "" ends "${comment}")
      string(REPLACE "${comment}" "${ends}" text "${text}")
    endwhile()
    string(REGEX REPLACE "(^|[^:])//[^\n]*" "\\1" text "${text}")
    set(line 1)
    set(hits "")
    while(TRUE)
      string(REGEX MATCH "(^|[^A-Za-z0-9_])(Cmd|Make|GetField|SetCmdBuf)[A-Za-z0-9_]*[ \t]*\\(" m "${text}")
      if(m STREQUAL "")
        break()
      endif()
      string(REGEX REPLACE "^[^A-Za-z0-9_]?([A-Za-z0-9_]+).*" "\\1" name "${m}")
      string(FIND "${text}" "${m}" at)
      string(FIND "${m}" "${name}" off)
      math(EXPR at "${at} + ${off}")
      string(SUBSTRING "${text}" 0 ${at} before)
      string(REGEX REPLACE "[^\n]" "" newlines "${before}")
      string(LENGTH "${newlines}" n)
      math(EXPR line "${line} + ${n}")
      string(LENGTH "${name}" len)
      math(EXPR at "${at} + ${len}")
      string(SUBSTRING "${text}" ${at} -1 text)
      list(FIND names ${name} known)
      if(known EQUAL -1)
        continue()
      endif()
      if(name STREQUAL "GetField" AND NOT text MATCHES "^[ \t]*\\([^,;()]*,[^,;()]*\\)")
        continue()
      endif()
      if(name MATCHES "^GetField")
        string(APPEND hits "  ${shown}:${line}: reads an answer field by number (${name})\n")
      else()
        string(APPEND hits "  ${shown}:${line}: builds a controller command (${name})\n")
      endif()
    endwhile()
    string(APPEND errors "${hits}")
  endforeach()
  if(errors)
    message(FATAL_ERROR "app/${floor} speaks the controller's packet: a floor above app/fiscal asks the "
      "controller through app/fiscal's typed requests (add one there), never by building a command or "
      "reading an answer field by number:\n${errors}")
  endif()
endfunction()

# Every check of one floor.
function(floor_check app_dir floor below)
  floor_check_includes(${app_dir} ${floor} "${below}")
  list(FIND below fiscal above)
  if(NOT above EQUAL -1)
    floor_check_words(${app_dir} ${floor})
  endif()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE AND DEFINED FLOOR)
  floor_check(${APP_DIR} ${FLOOR} "${BELOW}")
endif()
