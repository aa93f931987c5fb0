// Process control shared by zqAgentSrv and zqAgent: liveness, signalling with escalation,
// starting a program as a child or as a detached daemon. Plain system calls, no framework, no
// logging, no state.
#pragma once

#include <sys/types.h>

// True when no process `pid` exists (pids of 0 or less never exist). A process of another
// user counts as alive.
bool proc_not_alive(pid_t pid);
// True when the process is already gone or `sig` was delivered.
bool proc_kill(pid_t pid, int sig);
// Ends `pid`: up to six one-second rounds, SIGTERM in each round but the fifth, which sends
// SIGKILL. True when the process was seen gone within the rounds (it is reaped when it is a
// child of ours).
bool proc_killwait(pid_t pid);
// Forks a child that, one second later, runs `path` with `argv` (null-terminated, argv[0] the
// program) in a session of its own, with an empty signal mask, umask 0, "/dev/null" on its
// standard streams and no other descriptor of ours; the program file is made mode 0700. A
// missing program makes the child exit with -1, a failing exec with 0. The child's pid, or 0
// when fork failed.
pid_t proc_new_subproc(const char* path, char* const argv[]);
// Starts `path` as a daemon (a grandchild in its own session, reparented at once). True when
// the intermediate child ended within five seconds; it is killed otherwise.
bool proc_new_daemon(const char* path, char* const argv[]);
