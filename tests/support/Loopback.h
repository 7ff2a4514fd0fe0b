#pragma once
#include <string>

// A port on the loopback address that nothing listens on right now: bound once, then released.
int freeLoopbackPort();

// An operator database location on such a port: the Firebird client's every attach to it is
// refused at once (isc_network_error).
std::string refusedFirebirdLocation();
