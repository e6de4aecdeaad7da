// The background writer of the replies that the journal refused when their
// operation ended (tavrelRunner::writeKeptReplies): once a second, while the
// runner keeps such replies and no operation runs, it takes the operation
// lock and lets the runner write them into their rows, so that a journal
// locked for a while by another process gets its replies back as soon as
// the lock goes, without waiting for the next POS command.
#ifndef NORVALEN_SERVICE_REPLY_WRITER_H_
#define NORVALEN_SERVICE_REPLY_WRITER_H_

class tavrelRunner;

// Starts the writer's thread for `runner`, which lives as long as the
// process; false when no thread could be started.
bool startReplyWriter(tavrelRunner* runner);

#endif  // NORVALEN_SERVICE_REPLY_WRITER_H_
