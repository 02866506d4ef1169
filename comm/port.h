// The port interface: the open port record, the operation table, the port table, the status
// word, the reply sender and the None device.
#pragma once
