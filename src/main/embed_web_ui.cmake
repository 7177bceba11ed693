# Runs at build time (cmake -P): chooses the web UI to embed, keeps the build tree's resource
# layout pointing at it, and lists its files in a GResource XML. The XML also records the newest
# file time, so it changes (and the bundle is recompiled) exactly when a file was added,
# removed or rebuilt.
#
# Inputs: DIST (built web UI), FALLBACK_PAGE (shell document used while no build exists),
# FALLBACK_DIR, BUILD_ROOT, SOLUTIONS, XML, PREFIX.

if(EXISTS "${DIST}/index.html")
  set(effective_dist "${DIST}")
else()
  # No web UI build yet: the shell document alone still shows the splash screen.
  file(MAKE_DIRECTORY "${FALLBACK_DIR}")
  file(COPY_FILE "${FALLBACK_PAGE}" "${FALLBACK_DIR}/index.html" ONLY_IF_DIFFERENT)
  set(effective_dist "${FALLBACK_DIR}")
endif()

function(point_link link target)
  if(IS_SYMLINK "${link}")
    file(READ_SYMLINK "${link}" current)
    if(current STREQUAL target)
      return()
    endif()
  endif()
  get_filename_component(parent "${link}" DIRECTORY)
  file(MAKE_DIRECTORY "${parent}")
  file(REMOVE "${link}")
  file(CREATE_LINK "${target}" "${link}" SYMBOLIC)
endfunction()

point_link("${BUILD_ROOT}/_up_/frontend/dist" "${effective_dist}")
point_link("${BUILD_ROOT}/_up_/solutions" "${SOLUTIONS}")

file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE "${effective_dist}" "${effective_dist}/*")
list(SORT files)
set(newest 0)
foreach(file IN LISTS files)
  file(TIMESTAMP "${effective_dist}/${file}" stamp "%s" UTC)
  if(stamp GREATER newest)
    set(newest "${stamp}")
  endif()
endforeach()
set(xml "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!-- ${effective_dist}, newest file: ${newest} -->\n")
string(APPEND xml "<gresources>\n  <gresource prefix=\"${PREFIX}\">\n")
foreach(file IN LISTS files)
  string(REPLACE "&" "&amp;" escaped "${file}")
  string(REPLACE "<" "&lt;" escaped "${escaped}")
  string(APPEND xml "    <file>${escaped}</file>\n")
endforeach()
string(APPEND xml "  </gresource>\n</gresources>\n")

set(current "")
if(EXISTS "${XML}")
  file(READ "${XML}" current)
endif()
if(NOT current STREQUAL xml)
  file(WRITE "${XML}" "${xml}")
endif()
