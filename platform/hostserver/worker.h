// worker.h - a worker process of the host server: it opens the host runtime,
// loads the extensions and hook drivers, and performs the database and mail
// work the server sends it, raising the events such work raises.
//
// The server starts it as "hostserver --worker N [--extension NAME]...
// [--hook-driver NAME]..." with a command pipe on standard input; the worker
// answers every command line with exactly one line on standard output that
// begins with "ok" or "error". Its first line (before any command) reports
// what it loaded.
//
// Commands:
//   def ...                                   see store.h
//   raise ID [status=N] [ARG...]              one event; no ARG: the event's default arguments
//   raise-all                                 every registered event once with its defaults, then
//                                             a note open and a note update through the hook vector
//   hook open DB ID [FLAGS [TEXT]]            a note opened (hook event 501)
//   hook update DB ID [FLAGS|null [TEXT]]     a note updated (hook event 500)
//   hook open|update TEXT DBSLOT NOTEID NOTESLOT FLAGS
//                                             the same with every argument given in the
//                                             syntax of event_args.h (TEXT t:... or null)
//   flood COUNT THREADS                       COUNT events 4 over THREADS threads, as fast as they go
//   pace RATE COUNT                           COUNT events 4 at RATE per second, each carrying its send time
//   store                                     the store's databases and notes
//   quit                                      unload everything and end
#ifndef HOSTSERVER_WORKER_H
#define HOSTSERVER_WORKER_H

namespace hostserver {

int RunWorker(int argc, char **argv);

}  // namespace hostserver

#endif
