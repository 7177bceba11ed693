// libzip: solution packages and plugin archives.
// Loaded at the first call (common/lazy_function.h): the service starts without it.
#include <zip.h>

#include "common/lazy_function.h"

// Defines the libzip accessor that the forwarders below name, for the runtime soname libzip.so.4;
// nothing here loads it early, so the first forwarder call does. Each number after a name equals
// that function's parameter count in zip.h, such as 5 for zip_file_get_external_attributes.
QX_LAZY_LIBRARY(libzip, "libzip.so.4")

QX_LAZY_FUNCTION(libzip, zip_close, 1)
QX_LAZY_FUNCTION(libzip, zip_discard, 1)
QX_LAZY_FUNCTION(libzip, zip_error_fini, 1)
QX_LAZY_FUNCTION(libzip, zip_error_init, 1)
QX_LAZY_FUNCTION(libzip, zip_fclose, 1)
QX_LAZY_FUNCTION(libzip, zip_file_add, 4)
QX_LAZY_FUNCTION(libzip, zip_file_get_external_attributes, 5)
QX_LAZY_FUNCTION(libzip, zip_fopen_index, 3)
QX_LAZY_FUNCTION(libzip, zip_fread, 3)
QX_LAZY_FUNCTION(libzip, zip_get_num_entries, 2)
QX_LAZY_FUNCTION(libzip, zip_open, 3)
QX_LAZY_FUNCTION(libzip, zip_open_from_source, 3)
QX_LAZY_FUNCTION(libzip, zip_source_buffer_create, 4)
QX_LAZY_FUNCTION(libzip, zip_source_file, 4)
QX_LAZY_FUNCTION(libzip, zip_source_filep_create, 4)
QX_LAZY_FUNCTION(libzip, zip_source_free, 1)
QX_LAZY_FUNCTION(libzip, zip_stat_index, 4)
QX_LAZY_FUNCTION(libzip, zip_stat_init, 1)
QX_LAZY_FUNCTION(libzip, zip_strerror, 1)
