// The program's socket codes for the system's errno and resolver results (posix only).
#pragma once

namespace wf {

// EAGAIN gives 10035, ECONNREFUSED 10061, ...; values without a counterpart come back unchanged;
// 0 stays 0.
int SocketErrorFromErrno(int err);
// A getaddrinfo result (EAI_NONAME gives 11001, ...); 0 stays 0.
int SocketErrorFromResolver(int gaiResult, int savedErrno);

}  // namespace wf
