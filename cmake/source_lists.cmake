# Keeps the explicit source lists honest: every .cpp file under a folder that the build
# added with add_subdirectory() must be a source of some target, or the configure fails
# naming the file and the CMakeLists.txt to add it to. Subfolders that carry their own
# CMakeLists.txt are their own folders (checked when they are added; a separate project
# such as tests/install is not checked at all). Folders behind an option that is off
# (bench/, fuzz/) are checked by the configure that turns them on.

# Appends to out_var every directory below dir (itself included) that was added.
function(orvell_added_directories dir out_var)
  set(result ${dir})
  get_property(children DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(child IN LISTS children)
    orvell_added_directories(${child} below)
    list(APPEND result ${below})
  endforeach()
  set(${out_var} ${result} PARENT_SCOPE)
endfunction()

function(orvell_check_source_lists)
  orvell_added_directories(${PROJECT_SOURCE_DIR} directories)
  list(REMOVE_ITEM directories ${PROJECT_SOURCE_DIR})

  # Every source of every target, as an absolute path.
  set(listed "")
  foreach(dir IN LISTS directories)
    get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target IN LISTS targets)
      get_target_property(sources ${target} SOURCES)
      get_target_property(target_dir ${target} SOURCE_DIR)
      if(NOT sources)
        continue()
      endif()
      foreach(source IN LISTS sources)
        if(source MATCHES "^\\$<")
          continue()
        endif()
        get_filename_component(source ${source} ABSOLUTE BASE_DIR ${target_dir})
        list(APPEND listed ${source})
      endforeach()
    endforeach()
  endforeach()

  set(unlisted "")
  foreach(dir IN LISTS directories)
    file(GLOB_RECURSE found LIST_DIRECTORIES false CONFIGURE_DEPENDS ${dir}/*.cpp)
    foreach(file IN LISTS found)
      # A file in a subfolder with its own CMakeLists.txt belongs to that folder.
      get_filename_component(owner ${file} DIRECTORY)
      while(NOT owner STREQUAL dir AND NOT EXISTS ${owner}/CMakeLists.txt)
        get_filename_component(owner ${owner} DIRECTORY)
      endwhile()
      if(owner STREQUAL dir AND NOT file IN_LIST listed)
        file(RELATIVE_PATH shown ${PROJECT_SOURCE_DIR} ${file})
        file(RELATIVE_PATH list_file ${PROJECT_SOURCE_DIR} ${dir}/CMakeLists.txt)
        list(APPEND unlisted "  ${shown}  (add it to a source list in ${list_file})")
      endif()
    endforeach()
  endforeach()

  if(unlisted)
    list(JOIN unlisted "\n" text)
    message(FATAL_ERROR "Source files that no target lists; every .cpp file is listed "
                        "explicitly in its folder's CMakeLists.txt:\n${text}")
  endif()
endfunction()
