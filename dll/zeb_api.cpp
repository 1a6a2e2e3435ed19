#include "zebb610usb.h"
