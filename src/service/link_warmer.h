// The background keeper of the centre connection between cheques
// (runner/link_keeper.h): a thread that watches the kept connection and,
// when the centre has closed it, takes the operation lock while no POS
// command wants it and opens a new one; once no POS command has come for
// the warm-up window, it closes the connection instead. It never waits for
// the lock: a POS command always goes first.
#ifndef NORVALEN_SERVICE_LINK_WARMER_H_
#define NORVALEN_SERVICE_LINK_WARMER_H_

class tavrelRunner;

// Starts the warmer's thread for `runner`, which lives as long as the
// process; true also when there is nothing to keep warm ("KeepAlive" or
// "WarmUp" off: no thread is started); false when no thread could be
// started.
bool startLinkWarmer(tavrelRunner* runner);

#endif  // NORVALEN_SERVICE_LINK_WARMER_H_
