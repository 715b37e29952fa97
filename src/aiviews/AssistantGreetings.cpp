/*
 * Keeps a fixed list of greetings and picks one with equal chance.
 */
#include "aiviews/AssistantGreetings.h"

#include <random>

namespace ondrel {

const std::vector<std::string>& assistantGreetings() {
  static const std::vector<std::string> list{
      "Aloha",   "Bonjour", "Ciao",       "Guten Tag", "Hello",     "Hola",
      "Kia ora", "Namaste", "Olá",        "Salaam",    "Sawubona",  "Shalom",
      "Szia",    "Yassou",  "こんにちは", "你好",      "안녕하세요"};
  return list;
}

std::string randomAssistantGreeting() {
  // Each thread has its own generator, seeded once, so calls need no lock. The distribution
  // includes its upper bound, hence size() - 1.
  static thread_local std::mt19937 generator{std::random_device{}()};
  const auto& list = assistantGreetings();
  return list[std::uniform_int_distribution<std::size_t>(0, list.size() - 1)(generator)];
}

}  // namespace ondrel
