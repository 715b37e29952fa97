#include <gtest/gtest.h>

#include "ai/providers/openai/ChatGPTOAuthLoopbackServer.h"
#include "platform/HttpClient.h"
#include "platform/async/TestEnvironment.h"

namespace ondrel {
namespace {

using namespace std::chrono_literals;

TEST(ChatGPTOAuthLoopbackServerPort1455Test, ListensOnTheRedirectPortAndRefusesASecondServer) {
  platform::TestEnvironment env;
  auto server = ChatGPTOAuthLoopbackServer::start(1455, "S");
  EXPECT_EQ(server->port(), 1455);
  EXPECT_THROW(ChatGPTOAuthLoopbackServer::start(1455, "S"), ChatGPTOAuthLoopbackServerError);
  auto wait = server->waitForCode(120);
  auto reply = env.wait(platform::HttpClient::make()->data(
                            {.url = "http://127.0.0.1:1455/auth/callback?code=c&state=S"}),
                        5s);
  EXPECT_EQ(reply.body, ChatGPTOAuthLoopbackServer::kSuccessPage);
  EXPECT_EQ(env.wait(wait, 5s), "c");
}

}  // namespace
}  // namespace ondrel
