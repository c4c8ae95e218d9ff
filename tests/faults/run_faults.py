"""Fault harness for the real kt7-loader: system-call faults injected with
strace, then SIGKILL at random moments of a start.

    python3 run_faults.py BUILD_DIR [KILLS]
"""
import os
import sys

import crash_kills
import syscall_faults


def main():
    build = os.path.abspath(sys.argv[1])
    kills = int(sys.argv[2]) if len(sys.argv) > 2 else 50
    print("system-call faults:", flush=True)
    results = syscall_faults.run_all(build)
    print("SIGKILL at random moments (%d kills):" % kills, flush=True)
    crash = crash_kills.run(build, kills)
    syscall_faults.print_table(results)
    crash_kills.print_summary(crash)
    failed = any(problems for _, _, problems in results) or crash.failures
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
