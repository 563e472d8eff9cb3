# One library per room, linked downwards only.
#
#   kvsave_add_floor(NAME [BELOW lower-room...] [SYSTEM library...] SOURCES file...)
#
# makes, from the sources of the room folder NAME/:
#   kvsave_NAME_objects  the compiled sources (position independent, so that the
#                        static library and the layering check share them);
#   kvsave_NAME          the static library the programs and tests link; it
#                        links the lower rooms' libraries and the system ones;
#   kvsave_NAME_check    the same objects as a shared library linked with
#                        -z defs against the lower rooms' checks alone: a symbol
#                        of a higher room, or of another room of the same floor,
#                        is then undefined and fails the link.
# BELOW lists every room below NAME that it may use, not only the next floor:
# a shared library resolves its symbols only from the libraries it names.
#
# Includes are kept to the same direction. The sources of a room see an
# include root of their own that holds their room and the public part of the
# rooms below, as links into the source tree; a room's users see its public
# part only. A room's private/ folder (the headers of its implementation) is
# public to no one. An include of a higher room's header is then "file not
# found". Both views are made at configure time in the build tree.

set(KVSAVE_INCLUDE_VIEWS ${CMAKE_BINARY_DIR}/include-views)

# The layering check runs in every build that can link shared libraries the
# usual way; the sanitizer and fuzzer runtimes are linked into the programs
# only, so there the shared libraries would miss their symbols.
if(KVSAVE_SANITIZE OR KVSAVE_FUZZ OR CMAKE_CXX_FLAGS MATCHES "-fsanitize")
  set(KVSAVE_LAYERING_CHECK OFF)
else()
  set(KVSAVE_LAYERING_CHECK ON)
endif()
if(KVSAVE_LAYERING_CHECK AND NOT TARGET layering_check)
  add_custom_target(layering_check ALL)
endif()

# Links room (a folder of the source tree) into the include root view: the
# whole folder, or, where it has a private/ folder, each of its top headers.
function(kvsave_link_room view room public_only)
  set(source ${CMAKE_SOURCE_DIR}/${room})
  if(public_only AND IS_DIRECTORY ${source}/private)
    file(MAKE_DIRECTORY ${view}/${room})
    file(GLOB headers CONFIGURE_DEPENDS RELATIVE ${source} ${source}/*.hpp)
    foreach(header ${headers})
      file(CREATE_LINK ${source}/${header} ${view}/${room}/${header} SYMBOLIC)
    endforeach()
  else()
    file(CREATE_LINK ${source} ${view}/${room} SYMBOLIC)
  endif()
endfunction()

function(kvsave_add_floor name)
  cmake_parse_arguments(PARSE_ARGV 1 floor "" "" "BELOW;SYSTEM;SOURCES")
  set(own_view ${KVSAVE_INCLUDE_VIEWS}/${name}/own)
  set(public_view ${KVSAVE_INCLUDE_VIEWS}/${name}/public)
  file(REMOVE_RECURSE ${KVSAVE_INCLUDE_VIEWS}/${name})
  file(MAKE_DIRECTORY ${own_view} ${public_view})
  kvsave_link_room(${own_view} ${name} FALSE)
  kvsave_link_room(${public_view} ${name} TRUE)

  set(lower_libraries)
  set(lower_checks)
  foreach(lower ${floor_BELOW})
    list(APPEND lower_libraries kvsave_${lower})
    list(APPEND lower_checks kvsave_${lower}_check)
  endforeach()

  add_library(kvsave_${name}_objects OBJECT ${floor_SOURCES})
  set_target_properties(kvsave_${name}_objects PROPERTIES POSITION_INDEPENDENT_CODE ON)
  target_include_directories(kvsave_${name}_objects PRIVATE ${own_view})
  # The lower rooms' public views and definitions reach the objects through
  # their libraries' usage requirements.
  target_link_libraries(kvsave_${name}_objects PUBLIC ${lower_libraries} ${floor_SYSTEM})

  add_library(kvsave_${name} STATIC $<TARGET_OBJECTS:kvsave_${name}_objects>)
  target_include_directories(kvsave_${name} INTERFACE ${public_view})
  target_link_libraries(kvsave_${name} PUBLIC ${lower_libraries} ${floor_SYSTEM})

  if(KVSAVE_LAYERING_CHECK)
    add_library(kvsave_${name}_check SHARED $<TARGET_OBJECTS:kvsave_${name}_objects>)
    target_link_libraries(kvsave_${name}_check PRIVATE ${lower_checks} ${floor_SYSTEM})
    target_link_options(kvsave_${name}_check PRIVATE -Wl,-z,defs)
    set_target_properties(kvsave_${name}_check PROPERTIES LIBRARY_OUTPUT_DIRECTORY
                                                          ${CMAKE_BINARY_DIR}/layering-check)
    add_dependencies(layering_check kvsave_${name}_check)
  endif()
endfunction()

# The private view of a room: its users outside the room (its own tests) that
# need the implementation headers of private/ too.
function(kvsave_see_private_headers target room)
  target_include_directories(${target} PRIVATE ${KVSAVE_INCLUDE_VIEWS}/${room}/own)
endfunction()
