/*
 * Writes the parts of downloads on one background thread and feeds each sink's SHA-1 stream in
 * file order. Write queues a job and blocks while the queued bytes are at the cap. Run pops jobs
 * under the mutex, releases the mutex for the write, then lowers the count and notifies, which
 * wakes both Write and Drain. After the first failed write, firstError_ is set and every later job
 * is dropped with its sink marked failed.
 */
#include "sync/PartWriter.h"

#include <glog/logging.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/LogThrottle.h"

#include "platform/ThreadName.h"

namespace morvex::sync {
namespace {

// pwrite may write less than asked, so the loop resumes at the advanced offset. EINTR is retried,
// and a zero-byte write is reported as ENOSPC so the loop cannot spin.
bool WriteAll(int fd, const std::string& data, int64_t offset) {
  size_t done = 0;
  while (done < data.size()) {
    const ssize_t written = ::pwrite(fd, data.data() + done, data.size() - done, offset + static_cast<int64_t>(done));
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (written == 0) {
      errno = ENOSPC;
      return false;
    }
    done += static_cast<size_t>(written);
  }
  return true;
}

}  // namespace

// thread_ is the last member declared, so every field Run touches is initialised before the thread
// starts.
CPartWriter::CPartWriter(size_t maxQueuedBytes) : maxQueuedBytes_(maxQueuedBytes), thread_([this] { Run(); }) {}

CPartWriter::~CPartWriter() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  changed_.notify_all();
  // Run returns only once jobs_ is empty, so parts queued before destruction are still handled.
  thread_.join();
}

void CPartWriter::Write(PartSink& sink, int64_t offset, std::string data) {
  std::unique_lock lock(mutex_);
  // Only the bytes already queued are checked. With a 32 MiB cap and 31 MiB queued, a 4 MiB part
  // is accepted, leaving 35 MiB queued.
  changed_.wait(lock, [&] { return queuedBytes_ < maxQueuedBytes_; });
  queuedBytes_ += data.size();
  jobs_.push_back({&sink, offset, std::move(data)});
  changed_.notify_all();
}

void CPartWriter::Drain() {
  std::unique_lock lock(mutex_);
  // busy_ is needed because a job leaves jobs_ before it is written.
  changed_.wait(lock, [&] { return jobs_.empty() && !busy_; });
}

void CPartWriter::Run() {
  platform::SetCurrentThreadName("part_writer");
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [&] { return stop_ || !jobs_.empty(); });
    if (jobs_.empty()) return;  // stopping, nothing left
    Job job = std::move(jobs_.front());
    jobs_.pop_front();
    busy_ = true;
    lock.unlock();
    WriteAndHash(job);
    lock.lock();
    busy_ = false;
    // job.data still holds the part here, so its size is subtracted exactly as it was added.
    queuedBytes_ -= job.data.size();
    changed_.notify_all();
  }
}

void CPartWriter::WriteAndHash(Job& job) {
  PartSink& sink = *job.sink;
  if (FirstError() != 0) {
    // The writing ended at the first failure: whatever is still queued is
    // dropped, and its file cannot be complete.
    sink.writeFailed = true;
    return;
  }
  if (!WriteAll(sink.fd, job.data, job.offset)) {
    const int error = errno == 0 ? EIO : errno;
    sink.writeFailed = true;
    sink.writeError = error;
    firstError_.store(error, std::memory_order_release);
    // One line per fetch at most, and fetches of a full disk can follow
    // one another: throttled across them.
    static core::LogThrottle failedWrites;
    if (const auto skipped = failedWrites.Occur()) {
      LOG(ERROR) << "A part could not be written (" << std::strerror(error) << "): the fetch stops"
                 << core::LogThrottle::Repeated(*skipped);
    }
    return;
  }
  if (sink.hashBroken) return;
  // Example: with hashed 0, a part at 65536 arrives first and is noted as early[65536]. Once
  // [0,65536) is hashed, the loop below reads it back.
  if (job.offset != sink.hashed) {
    sink.early[job.offset] = static_cast<int64_t>(job.data.size());
    return;
  }
  sink.hashBroken = !sink.hash.Update(job.data.data(), job.data.size());
  sink.hashed += static_cast<int64_t>(job.data.size());
  // Parts that came early are read back in order (from the page cache).
  std::string buffer;
  for (auto next = sink.early.find(sink.hashed); next != sink.early.end() && !sink.hashBroken;
       next = sink.early.find(sink.hashed)) {
    buffer.resize(static_cast<size_t>(next->second));
    const ssize_t got = ::pread(sink.fd, buffer.data(), buffer.size(), next->first);
    if (got != static_cast<ssize_t>(buffer.size()) || !sink.hash.Update(buffer.data(), buffer.size())) {
      sink.hashBroken = true;
      break;
    }
    sink.hashed += next->second;
    sink.early.erase(next);
  }
}

}  // namespace morvex::sync
