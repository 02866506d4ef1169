// The port interface: filled in by the comm drivers' work.
#include "comm/port.h"
