"""Starting the machine's processes so that they end with the harness.

A harness that dies, whatever the cause, must take its machines with it: an
orphaned QEMU goes on writing to a disk that the next run makes anew. The
kernel does that for a process whose parent death signal is set
(PR_SET_PDEATHSIG). It is set in the child, between fork and exec; Python's
preexec_fn would run there, but is unsafe while other threads run (the
panel recorder's), so setpriv (util-linux, on every Debian system) sets it
and then executes the command, which keeps setpriv's process id.

The signal comes when the thread that started the process ends, so the
machine's processes are started from the harness's main thread.
"""


def ending_with_this_process(command):
    """The command, to run under setpriv with SIGKILL as its parent death
    signal."""
    return ["setpriv", "--pdeathsig", "KILL", "--"] + list(command)
