#pragma once
// What the fake engine saw, read by the start-up tests through dlsym.

struct FakeEngineLog {
  int setExecuteHeaderCalls = 0;
  const void* executeHeader = nullptr;
  int runCalls = 0;
  int runArgc = 0;
  char** runArgv = nullptr;
  bool hasAppController = false;
  int messages = 0;
  char lastObject[64] = {};
  char lastMethod[64] = {};
  char lastText[64] = {};
};

using FakeEngineLogFunction = FakeEngineLog* (*)();
