// A board object on COM3 whose far end is a scripted pseudo-terminal peer.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

#include "Device.h"
#include "PtyPeer.h"

class PeerBoardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Cfg.Link(3, Peer.SlavePath());
    Board = std::make_unique<TDovrix>(3, TPortMap(Cfg.Ports(), Cfg.Dir() / "nodev"));
    ASSERT_EQ(Board->Error(), errNoError);
  }
  // Queue contents without taking them.
  std::vector<uint8_t> Queue() const { return {Board->Data, Board->Data + Board->DataCnt}; }
  // Sends cmd after scripting the peer's answer.
  bool Exchange(const std::string& answer, uint8_t cmd = 3, std::vector<uint8_t> data = {}) {
    Peer.Answer(answer);
    return Board->SendCmd(cmd, data);
  }

  TTempConfig Cfg;
  TPtyPeer Peer;
  std::unique_ptr<TDovrix> Board;
};
