#pragma once
// A headless UIKit: the application, its key window, views and controllers, alerts. Every
// call checks that it runs on the main thread and aborts, naming the call, when it does not.

#include <UIKit/UIAlertController.h>
#include <UIKit/UIApplication.h>
#include <UIKit/UIGeometry.h>
#include <UIKit/UIKeyCommand.h>
#include <UIKit/UILabel.h>
#include <UIKit/UIProgressView.h>
#include <UIKit/UIResponder.h>
#include <UIKit/UIView.h>
#include <UIKit/UIViewController.h>
#include <UIKit/UIWindow.h>
