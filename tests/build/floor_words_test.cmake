# The floor check's refusal of controller words above app/fiscal, run as the build
# runs it (cmake -P cmake/floor_check.cmake) on small application trees made here:
# each case is one file in app/shell, what the check must print, and whether it
# must refuse. cmake -DCHECK=<floor_check.cmake> -DWORK=<scratch folder> -P this file.
cmake_minimum_required(VERSION 3.25)

set(failed 0)
set(passed 0)

# check_case(NAME FLOOR_BELOW REFUSED CONTENT EXPECT...): every EXPECT text
# appears in the check's output; an EXPECT starting with '!' must not.
function(check_case name below refused content)
  set(app ${WORK}/${name}/app)
  file(REMOVE_RECURSE ${WORK}/${name})
  file(MAKE_DIRECTORY ${app}/core ${app}/fiscal)
  file(WRITE ${app}/shell/speaker.cpp "${content}")
  execute_process(COMMAND ${CMAKE_COMMAND} -DAPP_DIR=${app} -DFLOOR=shell "-DBELOW=${below}" -P ${CHECK}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  set(bad "")
  if(refused AND rc EQUAL 0)
    string(APPEND bad " not refused;")
  elseif(NOT refused AND NOT rc EQUAL 0)
    string(APPEND bad " refused;")
  endif()
  foreach(e ${ARGN})
    if(e MATCHES "^!(.*)")
      string(FIND "${out}" "${CMAKE_MATCH_1}" at)
      if(NOT at EQUAL -1)
        string(APPEND bad " printed '${CMAKE_MATCH_1}';")
      endif()
    else()
      string(FIND "${out}" "${e}" at)
      if(at EQUAL -1)
        string(APPEND bad " did not print '${e}';")
      endif()
    endif()
  endforeach()
  if(bad)
    message("FAIL ${name}:${bad}\n${out}")
    math(EXPR failed "${failed} + 1")
  else()
    message("ok   ${name}")
    math(EXPR passed "${passed} + 1")
  endif()
  set(failed ${failed} PARENT_SCOPE)
  set(passed ${passed} PARENT_SCOPE)
endfunction()

set(above "core;fiscal")
set(file "app/shell/speaker.cpp")

check_case(command_build "${above}" TRUE
  "int a;\n\nint F(QMCommand& c) { return c.CmdShiftClose(0, 0, 0, 0, 0); }\n"
  "${file}:3: builds a controller command (CmdShiftClose)")
check_case(field_reads "${above}" TRUE
  "unsigned F(QMCommand& c) {\n  return c.GetFieldHexB (5) +\n    c->GetFieldString(6, 0, 0);\n}\n"
  "${file}:2: reads an answer field by number (GetFieldHexB)"
  "${file}:3: reads an answer field by number (GetFieldString)")
check_case(raw_builder "${above}" TRUE
  "void F(QMCommand& c) {\n  c.MakeHeader(0x29);\n  c.SetCmdBuf(bytes, n);\n}\n"
  "${file}:2: builds a controller command (MakeHeader)"
  "${file}:3: builds a controller command (SetCmdBuf)")
# The same line twice: each is named at its own line.
check_case(repeated_line "${above}" TRUE
  "// CmdGetInfo()\nint x = c.CmdGetInfo();\n/* c.CmdGetInfo();\n   c.GetFieldHexW(1); */\nint x = c.CmdGetInfo();\n"
  "${file}:2: builds a controller command (CmdGetInfo)"
  "${file}:5: builds a controller command (CmdGetInfo)"
  "!${file}:1:" "!${file}:3:" "!${file}:4:")
# The packet's bare GetField takes two arguments; another class's takes three.
check_case(bare_field "${above}" TRUE
  "const char* a = msg->GetField(i, &len, &tag);\nunsigned char* b = c.GetField(5, &len);\n"
  "${file}:2: reads an answer field by number (GetField)" "!${file}:1:")
# Comments, free functions and other classes' names are no controller words.
check_case(other_words "${above}" FALSE
  "// c.CmdShiftClose(x)\n/* GetFieldHexB(1) */\nint a = msg->GetFieldInt(39) + msg->GetFieldCount();\nint b = Cmd_StartReadNotif(ui) + Kfn_CmdLike(1) + g->MakeTotal(ui);\nconst char* u = \"http://x\"; // c.CmdGetInfo()\n"
  "!${file}:")
# The fiscal floor and those below it speak the packet.
check_case(below_fiscal "core" FALSE
  "int x = c.CmdGetInfo();\n"
  "!${file}")

message("${passed} passed, ${failed} failed")
if(failed)
  message(FATAL_ERROR "floor check cases failed")
endif()
