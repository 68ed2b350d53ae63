/*
 * Creates sessions and their tasks and carries transfer progress to the delegate. A report method
 * queues a block on the delegate queue, and the block looks the delegate up only when it runs.
 * Sessions must be owned by a shared_ptr, since reporting calls shared_from_this.
 */
#include <Foundation/NSURLSession.h>

std::shared_ptr<NSURLSessionConfiguration>
NSURLSessionConfiguration::defaultSessionConfiguration() {
  return std::make_shared<NSURLSessionConfiguration>();
}

std::shared_ptr<NSURLSession> NSURLSession::sessionWithConfiguration(
    std::shared_ptr<NSURLSessionConfiguration> configuration,
    std::shared_ptr<NSURLSessionDelegate> delegate, dispatch_queue_t delegateQueue) {
  return std::make_shared<NSURLSession>(std::move(configuration), std::move(delegate),
                                        std::move(delegateQueue));
}

// Without a queue from the caller the session makes a serial one, so its callbacks run one at a
// time, in the order they were queued.
NSURLSession::NSURLSession(std::shared_ptr<NSURLSessionConfiguration> configuration,
                           std::shared_ptr<NSURLSessionDelegate> delegate,
                           dispatch_queue_t delegateQueue)
    : configuration_(std::move(configuration)),
      delegate_(std::move(delegate)),
      delegateQueue_(delegateQueue ? std::move(delegateQueue)
                                   : dispatch_queue_create("com.apple.NSURLSession-delegate",
                                                           DISPATCH_QUEUE_SERIAL)) {}

// The caller gets its own reference, so the delegate stays alive during a callback even if the
// session drops it meanwhile.
std::shared_ptr<NSURLSessionDelegate> NSURLSession::delegate() const {
  return delegate_.load();
}

// Reports already queued find no delegate and do nothing; one that has already fetched it still
// makes its call.
void NSURLSession::invalidateAndCancel() {
  delegate_.store(nullptr);
}

// Uploads and downloads draw on the same counter, so an identifier is not shared between the two
// kinds within a session.
std::shared_ptr<NSURLSessionUploadTask> NSURLSession::makeUploadTask() {
  return std::make_shared<NSURLSessionUploadTask>(nextTaskIdentifier_.fetch_add(1));
}

std::shared_ptr<NSURLSessionDownloadTask> NSURLSession::makeDownloadTask() {
  return std::make_shared<NSURLSessionDownloadTask>(nextTaskIdentifier_.fetch_add(1));
}

void NSURLSession::reportBodyDataSent(const std::shared_ptr<NSURLSessionTask>& task,
                                      std::int64_t bytesSent, std::int64_t totalBytesSent,
                                      std::int64_t totalBytesExpectedToSend) {
  // The block holds the session and the task, so both live until the report is delivered.
  auto self = std::static_pointer_cast<NSURLSession>(shared_from_this());
  dispatch_async(delegateQueue_, [self, task, bytesSent, totalBytesSent, totalBytesExpectedToSend] {
    // Null after invalidation, or when the delegate does not implement the task interface; the
    // report is then dropped silently.
    auto delegate = std::dynamic_pointer_cast<NSURLSessionTaskDelegate>(self->delegate());
    if (delegate) {
      delegate->URLSession_task(self, task, bytesSent, totalBytesSent, totalBytesExpectedToSend);
    }
  });
}

void NSURLSession::reportDataWritten(const std::shared_ptr<NSURLSessionDownloadTask>& task,
                                     std::int64_t bytesWritten, std::int64_t totalBytesWritten,
                                     std::int64_t totalBytesExpectedToWrite) {
  auto self = std::static_pointer_cast<NSURLSession>(shared_from_this());
  dispatch_async(
      delegateQueue_, [self, task, bytesWritten, totalBytesWritten, totalBytesExpectedToWrite] {
        // Needs the download interface: a delegate with only the task one hears nothing here.
        auto delegate = std::dynamic_pointer_cast<NSURLSessionDownloadDelegate>(self->delegate());
        if (delegate) {
          delegate->URLSession_downloadTask(self, task, bytesWritten, totalBytesWritten,
                                            totalBytesExpectedToWrite);
        }
      });
}
