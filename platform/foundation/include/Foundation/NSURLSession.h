#pragma once
// URL sessions: a session calls its delegate on a serial delegate queue (its own when none
// is given). Nothing here speaks HTTP: the tasks' bytes are moved by another framework (the
// cloud store), which reports through the session so the delegate sees the transfer.

#include <Foundation/NSObject.h>
#include <dispatch/dispatch.h>

#include <atomic>
#include <cstdint>
#include <memory>

class NSURLSession;

class NSURLSessionConfiguration {
 public:
  static std::shared_ptr<NSURLSessionConfiguration> defaultSessionConfiguration();
};

class NSURLSessionTask : public NSObject {
 public:
  explicit NSURLSessionTask(std::uint64_t identifier) : identifier_(identifier) {}
  std::uint64_t taskIdentifier() const { return identifier_; }

 private:
  std::uint64_t identifier_;
};
class NSURLSessionUploadTask : public NSURLSessionTask {
  using NSURLSessionTask::NSURLSessionTask;
};
class NSURLSessionDownloadTask : public NSURLSessionTask {
  using NSURLSessionTask::NSURLSessionTask;
};

// Protocols: interfaces whose operations are optional (default: do nothing).
class NSURLSessionDelegate {
 public:
  NSURLSessionDelegate() = default;
  NSURLSessionDelegate(const NSURLSessionDelegate&) = delete;
  NSURLSessionDelegate& operator=(const NSURLSessionDelegate&) = delete;
  virtual ~NSURLSessionDelegate() = default;
};

class NSURLSessionTaskDelegate : public virtual NSURLSessionDelegate {
 public:
  // URLSession:task:didSendBodyData:totalBytesSent:totalBytesExpectedToSend:
  virtual void URLSession_task(const std::shared_ptr<NSURLSession>& /*session*/,
                               const std::shared_ptr<NSURLSessionTask>& /*task*/,
                               std::int64_t /*bytesSent*/, std::int64_t /*totalBytesSent*/,
                               std::int64_t /*totalBytesExpectedToSend*/) {}
};

class NSURLSessionDataDelegate : public virtual NSURLSessionTaskDelegate {};

class NSURLSessionDownloadDelegate : public virtual NSURLSessionTaskDelegate {
 public:
  // URLSession:downloadTask:didWriteData:totalBytesWritten:totalBytesExpectedToWrite:
  virtual void URLSession_downloadTask(const std::shared_ptr<NSURLSession>& /*session*/,
                                       const std::shared_ptr<NSURLSessionDownloadTask>& /*task*/,
                                       std::int64_t /*bytesWritten*/,
                                       std::int64_t /*totalBytesWritten*/,
                                       std::int64_t /*totalBytesExpectedToWrite*/) {}
};

class NSURLSession : public NSObject {
 public:
  // The session holds its delegate strongly until it is invalidated or destroyed. With no
  // delegate queue, it makes a serial queue of its own.
  static std::shared_ptr<NSURLSession> sessionWithConfiguration(
      std::shared_ptr<NSURLSessionConfiguration> configuration,
      std::shared_ptr<NSURLSessionDelegate> delegate, dispatch_queue_t delegateQueue);

  NSURLSession(std::shared_ptr<NSURLSessionConfiguration> configuration,
               std::shared_ptr<NSURLSessionDelegate> delegate, dispatch_queue_t delegateQueue);

  std::shared_ptr<NSURLSessionDelegate> delegate() const;
  const dispatch_queue_t& delegateQueue() const { return delegateQueue_; }
  const std::shared_ptr<NSURLSessionConfiguration>& configuration() const { return configuration_; }
  // Lets go of the delegate; later reports reach nobody.
  void invalidateAndCancel();

  // Tasks whose bytes another framework moves, reporting through the two calls below.
  std::shared_ptr<NSURLSessionUploadTask> makeUploadTask();
  std::shared_ptr<NSURLSessionDownloadTask> makeDownloadTask();
  // Post the delegate's callback to the delegate queue; callable from any thread.
  void reportBodyDataSent(const std::shared_ptr<NSURLSessionTask>& task, std::int64_t bytesSent,
                          std::int64_t totalBytesSent, std::int64_t totalBytesExpectedToSend);
  void reportDataWritten(const std::shared_ptr<NSURLSessionDownloadTask>& task,
                         std::int64_t bytesWritten, std::int64_t totalBytesWritten,
                         std::int64_t totalBytesExpectedToWrite);

 private:
  std::shared_ptr<NSURLSessionConfiguration> configuration_;
  std::atomic<std::shared_ptr<NSURLSessionDelegate>> delegate_;
  dispatch_queue_t delegateQueue_;
  std::atomic<std::uint64_t> nextTaskIdentifier_{1};
};
