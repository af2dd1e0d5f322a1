// The host's own hook for memory that runs out while it reads what the
// library did and makes its report: VASK_HOST_ALLOCATION_FAULT makes
// allocations of the host's reading of a call fail, as when no memory is
// left (operator new throws std::bad_alloc, its nothrow form answers null).
// It is the tests' alone: only the host built for them
// (vask_allocation_fault_host, allocation_faults.cpp with the failing
// allocator) reads the setting. The deployed vaskflash-host links
// allocation_faults_off.cpp, where every function here does nothing: it
// keeps the system's operator new and delete and never forks.
//
//   "<k>"    the k-th allocation fails, once
//   "<k>+"   the k-th and every one after it fail
//   "sweep:<folder>", "sweep+:<folder>"
//            every allocation, one copy of the run for each: at each point
//            where the host begins reading what a call did, it makes a copy
//            of itself (fork) for k = 1, 2, ... of the allocations from
//            there; copy k fails its k-th (with "sweep+", that one and
//            every one after it), writes its standard output, standard
//            error and document to <folder>/<n>.out, .err and .json, where
//            n is the allocation's number as "<k>" counts it, and ends at
//            the run's end, or at the next call that runs the machine when
//            its allocation came no sooner. <folder>/<n>.end then says how
//            it ended ("exit 3", "signal 6", "hung": no end in 60 s,
//            killed). The sweep of a point ends with the first copy that
//            came to its end without its allocation (its files removed: it
//            ran as the host then runs); then the host goes on itself,
//            failing nothing. The copies run one at a time, sharing the
//            host's run folder. The host's other threads are stopped before
//            the copies are made (SetSweepThreads): no thread is then inside
//            a lock a copy needs, and while a copy runs it alone reads the
//            host's channel.
//
// The allocations counted are those of the main thread from the first
// point where the host begins reading what a call did (CallReadBegins) to
// the run's end (RunEnded): the taking of what the call sent out of the
// host's channels, the reading of the records, the lines, the verdict and
// the document. None made inside a call into the library counts
// (LibraryCall), nor any of another thread. Unset (or any other text),
// nothing fails. tests/host/allocation_fault_test.cpp sweeps the roads of a
// run.
//
// The test host's operator new and delete are the failing allocator's
// (foundation/failing_allocator/failing_allocator.h); the library it loads
// allocates through them too.
#pragma once

namespace Host {

// Reads VASK_HOST_ALLOCATION_FAULT; in main, before anything else.
void ReadAllocationFaultSetting();

// While one lives, the calling thread's allocations are the library's: not
// counted, never failed.
class LibraryCall {
public:
    LibraryCall();
    ~LibraryCall();
    LibraryCall(const LibraryCall&) = delete;
    LibraryCall& operator=(const LibraryCall&) = delete;
};

// The host's threads beside the main one that a sweep's copy needs (the
// reader of its channel): `stop` stops them, each out of every lock and
// what it was taking in in hand; `start` starts them again, in each copy
// (its own) and in the host once the copies of a point are over. A sweep
// stops them before it makes its first copy; without them (null) nothing is
// stopped.
void SetSweepThreads(void (*stop)(), void (*start)());

// All a call into the library sent on the host's channels is in the host's
// memory, and the host begins taking it out and reading it: its
// allocations count from the first such point on; a sweep makes its copies
// here. The document goes to the descriptor
// `document` (-1: none), or to the file `documentFile` (null: none), which
// a sweep moves to its folder after each copy.
void CallReadBegins(int document, const char* documentFile);

// The host is about to call the library to run the machine again: a sweep's
// copy whose allocation has not come ends here.
void LibraryRunBegins();

// The run is over with `status`, the process's exit status: the count ends,
// and a sweep's copy ends here. Answers `status`.
int RunEnded(int status);

} // namespace Host
