// libmosquitto: the MQTT relay of previews.
// Loaded at the first call (common/lazy_function.h): the service starts without it.
#include <mosquitto.h>

#include "common/lazy_function.h"

// Every QX_LAZY_FUNCTION line below names the handle libmosquitto as its first argument, tying
// each listed mosquitto.h function to this soname. The list covers the client's setup, connect,
// subscribe, callback, loop and teardown calls, plus two error-text helpers.
QX_LAZY_LIBRARY(libmosquitto, "libmosquitto.so.1")

QX_LAZY_FUNCTION(libmosquitto, mosquitto_connack_string, 1)
QX_LAZY_FUNCTION(libmosquitto, mosquitto_connect_async, 4)
QX_LAZY_FUNCTION(libmosquitto, mosquitto_connect_callback_set, 2)
QX_LAZY_FUNCTION(libmosquitto, mosquitto_destroy, 1)
QX_LAZY_FUNCTION(libmosquitto, mosquitto_disconnect, 1)
QX_LAZY_FUNCTION(libmosquitto, mosquitto_disconnect_callback_set, 2)
QX_LAZY_FUNCTION(libmosquitto, mosquitto_lib_init, 0)
QX_LAZY_FUNCTION(libmosquitto, mosquitto_loop_start, 1)
QX_LAZY_FUNCTION(libmosquitto, mosquitto_loop_stop, 2)
QX_LAZY_FUNCTION(libmosquitto, mosquitto_message_callback_set, 2)
QX_LAZY_FUNCTION(libmosquitto, mosquitto_new, 3)
QX_LAZY_FUNCTION(libmosquitto, mosquitto_strerror, 1)
QX_LAZY_FUNCTION(libmosquitto, mosquitto_sub_topic_check, 1)
QX_LAZY_FUNCTION(libmosquitto, mosquitto_subscribe, 4)
QX_LAZY_FUNCTION(libmosquitto, mosquitto_subscribe_callback_set, 2)
QX_LAZY_FUNCTION(libmosquitto, mosquitto_username_pw_set, 3)
