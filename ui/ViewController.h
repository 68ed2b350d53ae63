#pragma once
// The host screen: an upload bar, a download bar and a status line, and two actions that
// start save requests. It lays out its views and starts requests; what becomes of them is
// not its business.

#include <UIKit/UIKit.h>

#include <memory>
#include <utility>
#include <vector>

class ViewController : public UIViewController {
 public:
  void viewDidLoad() override;
  // Starts the upload of the save, and of the screenshot when one is there.
  void uploadSaveGame();
  // Starts the download of the save, and of the screenshot when one is there.
  void downloadSaveGame();

  std::shared_ptr<UIProgressView> uploadProgressView() const { return uploadProgressView_; }
  void setUploadProgressView(std::shared_ptr<UIProgressView> view) {
    uploadProgressView_ = std::move(view);
  }
  std::shared_ptr<UIProgressView> downloadProgressView() const { return downloadProgressView_; }
  void setDownloadProgressView(std::shared_ptr<UIProgressView> view) {
    downloadProgressView_ = std::move(view);
  }
  std::shared_ptr<UILabel> statusLabel() const { return statusLabel_; }
  void setStatusLabel(std::shared_ptr<UILabel> label) { statusLabel_ = std::move(label); }
  // The bar of the kind of request last started here; the upload bar after loading.
  std::shared_ptr<UIProgressView> progressView() const { return progressView_; }
  void setProgressView(std::shared_ptr<UIProgressView> view) { progressView_ = std::move(view); }

  // The keyboard's way to the two actions (ViewControllerKeyCommands.cpp).
  std::vector<std::shared_ptr<UIKeyCommand>> keyCommands() const override;
  // Names the views for whoever cannot see them (ViewControllerAccessibility.cpp).
  void viewWillAppear(bool animated) override;

 private:
  std::shared_ptr<UIProgressView> uploadProgressView_;
  std::shared_ptr<UIProgressView> downloadProgressView_;
  std::shared_ptr<UILabel> statusLabel_;
  std::shared_ptr<UIProgressView> progressView_;
};
