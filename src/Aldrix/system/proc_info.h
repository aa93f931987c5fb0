// Process facts as the agent's executables ask for them: the list of processes and each one's
// name, executable path and command line. Part of the processes facility (no framework, no
// logging, no state).
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

// Fills `buffer` (room for `size` bytes) with the ids of the running processes and returns
// the number of bytes filled; with a null buffer, the number of bytes all ids need. -1 when
// the process list cannot be read.
int proc_all_pids(pid_t* buffer, int size);
// Appends to `pids` the processes whose name (`proc_name`) equals `name` exactly; the count
// appended (0 for a null name).
int proc_pids_by_name(const char* name, std::vector<pid_t>& pids);
// Appends to `pids` the processes whose executable path (`proc_path`) equals `path` exactly,
// the caller included; the count appended (0 for a null path).
int proc_pids_by_path(const char* path, std::vector<pid_t>& pids);
// The process's name (the kernel keeps at most 15 bytes of it); empty when unknown.
std::string proc_name(pid_t pid);
// The full path of the process's executable, also after the file was replaced on disk; empty
// when unknown.
std::string proc_path(pid_t pid);
// The process's arguments, argv[0] first, joined by single spaces; empty when unknown.
std::string proc_cmdline(pid_t pid);
