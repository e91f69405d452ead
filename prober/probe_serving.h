#pragma once

namespace prober {

// serveProbes answers the probes asked on `connection`, a stream socket, until it is closed.
// A probe is one byte carrying a descriptor (SCM_RIGHTS); its answer is probedFacts' document
// followed by a NUL byte, or the NUL byte alone when there are no facts. One process serves a
// converter's every probe, so each costs the reading of a header rather than the start of a
// program linked with every codec. Returns the exit status: 0 once the converter has closed
// its end, 1 when the socket fails.
int serveProbes(int connection);

}  // namespace prober
