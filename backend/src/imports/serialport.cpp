// libserialport: the list of serial ports.
// Loaded at the first call (common/lazy_function.h): the service starts without it.
#include <libserialport.h>

#include "common/lazy_function.h"

QX_LAZY_LIBRARY(libserialport, "libserialport.so.0")

QX_LAZY_FUNCTION(libserialport, sp_free_port_list, 1)
QX_LAZY_FUNCTION(libserialport, sp_get_port_description, 1)
QX_LAZY_FUNCTION(libserialport, sp_get_port_name, 1)
QX_LAZY_FUNCTION(libserialport, sp_get_port_transport, 1)
QX_LAZY_FUNCTION(libserialport, sp_get_port_usb_vid_pid, 3)
QX_LAZY_FUNCTION(libserialport, sp_list_ports, 1)
