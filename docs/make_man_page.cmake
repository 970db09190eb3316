# Writes one manual page from the guide, and its compressed copy for installing:
# cmake -DAWK=... -DSCRIPT=md2man.awk -DGUIDE=guide.md -DPAGE=name -DSECTION=1 -DVERSION=...
#       -DINSTALLED_GUIDE=path -DPAGES=a.1,b.8 -DOUT=dir -P make_man_page.cmake
set(page ${OUT}/${PAGE}.${SECTION})
execute_process(
  COMMAND ${AWK} -v page=${PAGE} -v section=${SECTION} -v version=${VERSION}
    -v guide=${INSTALLED_GUIDE} -v pages=${PAGES} -f ${SCRIPT} ${GUIDE}
  OUTPUT_FILE ${page} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  file(REMOVE ${page})
  message(FATAL_ERROR "no manual page for ${PAGE}: the guide has no section for it")
endif()
# -n leaves the name and time out of the archive, so the build is reproducible.
execute_process(COMMAND gzip -9nc ${page} OUTPUT_FILE ${page}.gz RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "gzip failed for ${page}")
endif()
