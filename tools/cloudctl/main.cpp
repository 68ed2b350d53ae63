/*
 * Hands the arguments to runCloudctl and exits with its status.
 */
#include "CloudctlMain.h"

int main(int argc, char** argv) {
  return runCloudctl(argc, argv);
}
