// The command table: argument reading, answer forms and threading.
#include "shell/dispatch.h"

#include <algorithm>
#include <future>
#include <new>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "platform/runtime/runtime.h"
#include "shell/command_rows.h"
#include "support/command_answer.h"
#include "support/data_dir_test.h"

namespace quillory {

// A record argument with a reader of its own, as the watermark input has.
struct ProbeRecord {
  std::string mode;
};
// The type_identity parameter carries no data: it picks the reader by record type, since overloads
// cannot differ by return type alone. The function stands beside ProbeRecord, outside the unnamed
// namespace, where a lookup by argument type can find it. The error text is just the reason; the
// key and command names are added around it, as rejection below expects.
std::expected<ProbeRecord, std::string> read_record_arg(const PayloadJson& value,
                                                        std::type_identity<ProbeRecord>) {
  if (!value.is_object()) return std::unexpected(mismatch_reason(value, "struct ProbeRecord"));
  const auto it = value.find("mode");
  if (it == value.end()) return std::unexpected("missing field `mode`");
  // The type is tested first, so a mode that is no string is reported as an unknown variant too,
  // with its JSON text quoted in the message.
  if (!it->is_string() || (*it != "tiled" && *it != "single")) {
    return std::unexpected("unknown variant " + dump_payload(*it) + ", expected `tiled` or `single`");
  }
  return ProbeRecord{it->get<std::string>()};
}

namespace {

using namespace arg;

// Holds one argument of each kind the tests cover. The order counts twice: it is the order of
// probe's parameters and the order in which keys are read, which decides what error is reported
// when several are wrong. A new argument has to go in the same place in both.
constexpr CommandRow kProbe{"probe",
                            CommandMode::sync,
                            Int{"folderId"},
                            Int32{"id"},
                            Bool{"flag"},
                            Text{"name"},
                            IntList{"ids"},
                            OptInt{"start"},
                            OptText{"term"},
                            OptIntList{"people"},
                            Record<ProbeRecord>{"input"}};

// Echoes what it read so each case can check the values too.
Json probe(std::int64_t folder_id, std::int32_t id, bool flag, const std::string& name,
           const std::vector<std::int64_t>& ids, std::optional<std::int64_t> start,
           std::optional<std::string> term, std::optional<std::vector<std::int64_t>> people,
           const ProbeRecord& input) {
  // The values go out in the row's order, so a mix-up of two arguments shows in the answer.
  // Optional values that were not given become null.
  Json out = Json::array();
  out.push_back(folder_id);
  out.push_back(id);
  out.push_back(flag);
  out.push_back(name);
  out.push_back(ids);
  out.push_back(start ? Json(*start) : Json());
  out.push_back(term ? Json(*term) : Json());
  out.push_back(people ? Json(*people) : Json());
  out.push_back(input.mode);
  return out;
}

// Keeps the thread the reply came on beside the answer, so tests can tell a command that ran in
// place from one that ran elsewhere.
struct Answer {
  bool ok = false;
  std::string text;  // the answered value as compact JSON
  std::thread::id thread;
};

// The answer of `name`, waited for with a bound.
Answer call(const CommandTable& table, std::string_view name, const PayloadJson& payload) {
  test::Handoff<Answer> answered;
  // The reply takes its share by value and does not refer to this frame, because the answer of an
  // async command may come after the bounded wait has given up and call has returned.
  ReplyFn reply = [answered = answered.shared()](CommandReply r) {
    answered->set_value({r.ok, r.json, std::this_thread::get_id()});
  };
  // A false result means the table has no such name, so there is no answer to wait for.
  if (!table.dispatch(name, payload, reply)) {
    return {false, "<not in table>", std::this_thread::get_id()};
  }
  // A command that does not answer in time shows up as a plain text mismatch instead of hanging
  // the test program.
  return answered.wait().value_or(Answer{false, "<no answer>", {}});
}

CommandTable probe_table() {
  CommandTable table;
  table.add(kProbe, probe);
  return table;
}

// Leaves out the three optional keys, so this payload also shows that they may be absent. The
// negative id shows that the 32-bit kind is signed.
constexpr const char* kGood =
    R"({"folderId":3,"id":-7,"flag":true,"name":"","ids":[],"input":{"mode":"tiled"}})";

// Changes one key of the good payload and leaves the others as they were. The value is JSON text:
// "3.0" puts in a floating-point number, while a string has to bring its own quotes. An empty
// value removes the key.
std::string with(std::string_view key, std::string_view value) {
  Json payload = Json::parse(kGood);
  if (value.empty()) {
    payload.erase(std::string(key));
  } else {
    payload[std::string(key)] = Json::parse(value);
  }
  return dump_json(payload);
}

// Builds the expected text with the same arg_error_text the table's messages follow, then dumps it
// as a JSON string so that quotes inside the reason are escaped. The fixed wording around the
// reason is spelled out in full in other tests.
std::string rejection(std::string_view key, std::string_view reason) {
  return dump_json(Json(arg_error_text("probe", key, reason)));
}

TEST(CommandArguments, EveryKindAcceptsAndRejectsByItsRules) {
  struct Case {
    std::string payload;
    bool ok;
    std::string answer;
  };
  const std::string good_echo = R"([3,-7,true,"",[],null,null,null,"tiled"])";
  // The integer rows stand on both sides of the limits. 9223372036854775807 is the largest i64 and
  // passes, and one more is an "invalid value"; a number with a fraction or an exponent is an
  // "invalid type" even when it is whole, so 3e0 is refused and shown as 3.0. For a list, the
  // message is about the element that failed.
  const Case cases[] = {
      {kGood, true, good_echo},
      // Unread keys are ignored; keys match exactly, letter case included.
      {with("extra", R"({"x":1})"), true, good_echo},
      {with("folderId", "") + "", false,
       rejection("folderId", "command probe missing required key folderId")},
      {with("folderId", R"("3")"), false,
       rejection("folderId", R"(invalid type: string "3", expected i64)")},
      {with("folderId", "3.0"), false,
       rejection("folderId", "invalid type: floating point `3.0`, expected i64")},
      {with("folderId", "3e0"), false,
       rejection("folderId", "invalid type: floating point `3.0`, expected i64")},
      {with("folderId", "null"), false, rejection("folderId", "invalid type: null, expected i64")},
      {with("folderId", "true"), false,
       rejection("folderId", "invalid type: boolean `true`, expected i64")},
      {with("folderId", "9223372036854775807"), true,
       R"([9223372036854775807,-7,true,"",[],null,null,null,"tiled"])"},
      {with("folderId", "-9223372036854775808"), true,
       R"([-9223372036854775808,-7,true,"",[],null,null,null,"tiled"])"},
      {with("folderId", "9223372036854775808"), false,
       rejection("folderId", "invalid value: integer `9223372036854775808`, expected i64")},
      {with("id", "2147483647"), true, R"([3,2147483647,true,"",[],null,null,null,"tiled"])"},
      {with("id", "-2147483648"), true, R"([3,-2147483648,true,"",[],null,null,null,"tiled"])"},
      {with("id", "2147483648"), false,
       rejection("id", "invalid value: integer `2147483648`, expected i32")},
      {with("id", "-2147483649"), false,
       rejection("id", "invalid value: integer `-2147483649`, expected i32")},
      {with("flag", "1"), false,
       rejection("flag", "invalid type: integer `1`, expected a boolean")},
      {with("flag", R"("true")"), false,
       rejection("flag", R"(invalid type: string "true", expected a boolean)")},
      {with("name", "5"), false, rejection("name", "invalid type: integer `5`, expected a string")},
      {with("name", "[]"), false, rejection("name", "invalid type: sequence, expected a string")},
      {with("ids", "[1,-2]"), true, R"([3,-7,true,"",[1,-2],null,null,null,"tiled"])"},
      {with("ids", R"([1,"2"])"), false,
       rejection("ids", R"(invalid type: string "2", expected i64)")},
      {with("ids", "{}"), false, rejection("ids", "invalid type: map, expected a sequence")},
      // Optional kinds: absent and null both mean none; anything else must
      // be of the kind.
      {with("start", "null"), true, good_echo},
      {with("start", "-5"), true, R"([3,-7,true,"",[],-5,null,null,"tiled"])"},
      {with("start", R"("5")"), false,
       rejection("start", R"(invalid type: string "5", expected i64)")},
      {with("term", R"("cats")"), true, R"([3,-7,true,"",[],null,"cats",null,"tiled"])"},
      {with("people", "[4]"), true, R"([3,-7,true,"",[],null,null,[4],"tiled"])"},
      {with("people", "[4,1.5]"), false,
       rejection("people", "invalid type: floating point `1.5`, expected i64")},
      // Records are read by their own reader.
      {with("input", R"({"mode":"single","size":1})"), true,
       R"([3,-7,true,"",[],null,null,null,"single"])"},
      {with("input", "{}"), false, rejection("input", "missing field `mode`")},
      {with("input", R"({"mode":"diagonal"})"), false,
       rejection("input", R"(unknown variant "diagonal", expected `tiled` or `single`)")},
      {with("input", "7"), false,
       rejection("input", "invalid type: integer `7`, expected struct ProbeRecord")},
      // The first failure in reading order is the one reported.
      {R"({"name":5})", false,
       rejection("folderId", "command probe missing required key folderId")},
      {R"({"folderId":1,"id":"x","flag":0})", false,
       rejection("id", R"(invalid type: string "x", expected i32)")},
      // A payload that is not an object has no keys.
      {"[3,-7]", false, rejection("folderId", "command probe missing required key folderId")},
      {"null", false, rejection("folderId", "command probe missing required key folderId")},
      {R"("folderId")", false,
       rejection("folderId", "command probe missing required key folderId")},
  };
  // One table serves all the rows, as dispatching leaves it unchanged.
  const CommandTable table = probe_table();
  for (const Case& c : cases) {
    const Answer answer = call(table, "probe", Json::parse(c.payload));
    EXPECT_EQ(answer.ok, c.ok) << c.payload;
    EXPECT_EQ(answer.text, c.answer) << c.payload;
  }
}

// An argument struct whose keys bind straight to its members, one of them
// inside a member struct.
struct ProbeWindow {
  std::optional<std::int64_t> start;
  std::optional<std::vector<std::int64_t>> people;
};
// The members cover plain, optional, nested and record types. The C++ type decides how a key is
// read: id is an int32_t and so gets the 32-bit range, and an optional member accepts a missing
// key.
struct ProbeArgs {
  std::int64_t folder_id = 0;
  std::int32_t id = 0;
  bool flag = false;
  std::optional<std::string> term;
  ProbeWindow window;
  ProbeRecord input;
};

// Into fills one struct where kProbe passes separate parameters. A field with two member pointers
// goes through the inner struct: "start" ends up in window.start although the page sends it at the
// top level. The fields are read in the order listed, so start and people are checked before
// input.
constexpr CommandRow kStructProbe{
    "struct_probe", CommandMode::sync,
    Into{Field{"folderId", &ProbeArgs::folder_id}, Field{"id", &ProbeArgs::id},
         Field{"flag", &ProbeArgs::flag}, Field{"term", &ProbeArgs::term},
         Field{"start", &ProbeArgs::window, &ProbeWindow::start},
         Field{"people", &ProbeArgs::window, &ProbeWindow::people},
         Field{"input", &ProbeArgs::input}}};

TEST(CommandArguments, StructFieldsReadByTheirMembersKindInListedOrder) {
  CommandTable table;
  table.add(kStructProbe, [](const ProbeArgs& a) {
    return Json::array({a.folder_id, a.id, a.flag, a.term ? Json(*a.term) : Json(),
                        a.window.start ? Json(*a.window.start) : Json(),
                        a.window.people ? Json(*a.window.people) : Json(), a.input.mode});
  });
  // Does the same as rejection above, with this row's command name.
  const auto struct_rejection = [](std::string_view key, std::string_view reason) {
    return dump_json(Json(arg_error_text("struct_probe", key, reason)));
  };
  // The third and fourth rows hold two faults each, to pin the order: the id out of range is
  // reported before the flag of the wrong type, and the bad start before the input without a mode.
  // In the sixth, the optional keys are passed over and the missing input is the first failure.
  const std::pair<std::string, std::string> cases[] = {
      {R"({"folderId":3,"id":-7,"flag":true,"input":{"mode":"tiled"}})",
       R"(ok [3,-7,true,null,null,null,"tiled"])"},
      {R"({"folderId":3,"id":1,"flag":false,"term":"cats","start":5,"people":[4],)"
       R"("input":{"mode":"single"}})",
       R"(ok [3,1,false,"cats",5,[4],"single"])"},
      {R"({"folderId":3,"id":2147483648,"flag":1})",
       "err " + struct_rejection("id", "invalid value: integer `2147483648`, expected i32")},
      {R"({"folderId":3,"id":1,"flag":true,"start":"5","input":{}})",
       "err " + struct_rejection("start", R"(invalid type: string "5", expected i64)")},
      {R"({"folderId":3,"id":1,"flag":true,"people":[1.5]})",
       "err " + struct_rejection("people", "invalid type: floating point `1.5`, expected i64")},
      {R"({"folderId":3,"id":1,"flag":true})",
       "err " + struct_rejection("input", "command struct_probe missing required key input")},
      {"[]",
       "err " + struct_rejection("folderId", "command struct_probe missing required key folderId")},
  };
  for (const auto& [payload, expected] : cases) {
    const Answer answer = call(table, "struct_probe", Json::parse(payload));
    EXPECT_EQ(std::string(answer.ok ? "ok " : "err ") + answer.text, expected) << payload;
  }
}

// An absent optional key normally reads as none, so a bytes payload could slip through as a call
// without arguments. It has to be an error that names the key instead.
TEST(CommandArguments, BytesPayloadIsRefusedEvenForOptionalKeys) {
  CommandTable table;
  table.add(CommandRow{"only_optional", CommandMode::sync, OptInt{"start"}},
            [](std::optional<std::int64_t>) {});
  const Answer answer = call(table, "only_optional", Json::binary({1, 2, 3}));
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.text, dump_json(Json(arg_error_text(
                             "only_optional", "start",
                             "command only_optional expected a value for key start but the IPC "
                             "call used a bytes payload"))));
}

TEST(CommandTable, NamesMatchExactly) {
  const CommandTable table = probe_table();
  // Each name is close to "probe": another letter case, a space after or before it, a shortened
  // form, and nothing at all.
  for (const char* name : {"Probe", "probe ", " probe", "prob", ""}) {
    EXPECT_EQ(call(table, name, Json::parse(kGood)).text, "<not in table>") << name;
  }
  std::string answered;
  // The table just reports that it lacks a name, while the program-wide dispatch_command answers
  // such a call itself. The string can be captured by reference because the answer is expected
  // before the call returns.
  dispatch_command("no_such_command", Json::object(),
                   [&](CommandReply r) { answered = r.json + (r.ok ? " ok" : " err"); });
  EXPECT_EQ(answered, R"("Command no_such_command not found" err)");
}

// Covers the return types a handler may have here and the JSON they turn into. No value and a
// successful Status both answer null, an Error becomes an object with its three texts, and bytes
// become an array of numbers.
TEST(CommandTable, AnswersEachResultForm) {
  CommandTable table;
  auto desc = [](const char* name) { return CommandRow{name, CommandMode::sync}; };
  table.add(desc("nothing"), [] {});
  table.add(desc("status_ok"), []() -> Status { return {}; });
  table.add(desc("failed"), []() -> Result<int> {
    return std::unexpected(Error{"failed", "Could not do it", "Please try again"});
  });
  table.add(desc("bytes"), []() -> Result<std::vector<std::uint8_t>> {
    return std::vector<std::uint8_t>{0, 255, 7};
  });
  // Two layers are undone: the Result decides between ok and err, and the optional inside decides
  // between null and the text. An empty optional is therefore a success.
  table.add(desc("no_text"), []() -> Result<std::optional<std::string>> { return std::nullopt; });
  table.add(desc("some_text"), []() -> Result<std::optional<std::string>> { return "a.jpg"; });
  table.add(desc("flag"), [] { return true; });
  table.add(desc("count"), []() -> Result<std::int64_t> { return 12; });
  // The exception's own text must not reach the page: the expected answer has the general message,
  // with the command's name as method_name.
  table.add(desc("throws"), []() -> Status { throw std::runtime_error("defect"); });
  // JsonText is JSON already and goes out as it stands. A plain string would be quoted, as
  // some_text shows with "a.jpg".
  table.add(desc("written"), [] { return JsonText{R"([{"id":1}])"}; });
  table.add(desc("written_result"), []() -> Result<JsonText> { return JsonText{"[]"}; });
  table.add(desc("written_failed"), []() -> Result<JsonText> {
    return std::unexpected(Error{"written_failed", "Could not list", "Please try again"});
  });

  const std::pair<const char*, std::string> cases[] = {
      {"nothing", "ok null"},
      {"status_ok", "ok null"},
      {"failed",
       R"(err {"action":"Please try again","display_message":"Could not do it","method_name":"failed"})"},
      {"bytes", "ok [0,255,7]"},
      {"no_text", "ok null"},
      {"some_text", R"(ok "a.jpg")"},
      {"flag", "ok true"},
      {"count", "ok 12"},
      {"throws",
       R"(err {"action":"Please try again or restart the application","display_message":"An unexpected error occurred","method_name":"throws"})"},
      {"written", R"(ok [{"id":1}])"},
      {"written_result", "ok []"},
      {"written_failed",
       R"(err {"action":"Please try again","display_message":"Could not list","method_name":"written_failed"})"},
  };
  ::testing::internal::CaptureStdout();  // the defect's error line
  for (const auto& [name, expected] : cases) {
    const Answer answer = call(table, name, Json::object());
    EXPECT_EQ(std::string(answer.ok ? "ok " : "err ") + answer.text, expected) << name;
  }
  ::testing::internal::GetCapturedStdout();
}

TEST(CommandTable, SyncRunsInPlaceAndAsyncOnAWorker) {
  CommandTable table;
  table.add(CommandRow{"in_place", CommandMode::sync, Int{"n"}}, [](std::int64_t n) { return n; });
  table.add(CommandRow{"on_worker", CommandMode::async, Int{"n"}},
            [](std::int64_t n) { return n; });

  bool answered_before_return = false;
  // Capturing a local by reference works here because a sync command replies before dispatch
  // returns, which is the very thing checked.
  ReplyFn reply = [&](CommandReply) { answered_before_return = true; };
  ASSERT_TRUE(table.dispatch("in_place", Json::parse(R"({"n":1})"), reply));
  EXPECT_TRUE(answered_before_return);

  const Answer sync = call(table, "in_place", Json::parse(R"({"n":1})"));
  EXPECT_EQ(sync.thread, std::this_thread::get_id());
  const Answer async = call(table, "on_worker", Json::parse(R"({"n":2})"));
  EXPECT_EQ(async.text, "2");
  EXPECT_NE(async.thread, std::this_thread::get_id());
  // An argument error of an async command is answered from its task.
  const Answer bad = call(table, "on_worker", Json::parse(R"({"n":"2"})"));
  EXPECT_FALSE(bad.ok);
  // The wrong argument is found on the worker as well, so reading the arguments does not take
  // place on the calling thread.
  EXPECT_NE(bad.thread, std::this_thread::get_id());
}

// Ordered commands run off the calling thread, one at a time in arrival
// order: a later one waits for an earlier one that is held, while commands
// of the other modes answer meanwhile.
TEST(CommandTable, OrderedCommandsRunOffTheCallerInArrivalOrder) {
  CommandTable table;
  auto release = std::make_shared<std::promise<void>>();
  // The handler gets its own copy of the shared future and waits on it until the test releases it,
  // which keeps the ordered queue busy for as long as the test needs.
  std::shared_future<void> released = release->get_future().share();
  auto ran = std::make_shared<std::vector<std::string>>();  // written by one drain at a time
  table.add(CommandRow{"held", CommandMode::ordered}, [released, ran] {
    released.wait();
    ran->push_back("held");
    return std::string("held");
  });
  table.add(CommandRow{"next", CommandMode::ordered, Int{"n"}}, [ran](std::int64_t n) {
    ran->push_back("next " + std::to_string(n));
    return n;
  });
  table.add(CommandRow{"quick", CommandMode::sync}, [] { return true; });
  table.add(CommandRow{"worker", CommandMode::async}, [] { return 1; });

  // The position in this list is the order of arrival: 0 is held, 1 is next 1, 2 is the bad
  // argument and 3 is next 2. The promise is shared because the reply fulfils it from another
  // thread.
  std::vector<std::shared_ptr<std::promise<Answer>>> answers;
  const auto send = [&](std::string_view name, std::string payload_json) {
    auto answer = std::make_shared<std::promise<Answer>>();
    answers.push_back(answer);
    ReplyFn reply = [answer](CommandReply r) {
      answer->set_value({r.ok, r.json, std::this_thread::get_id()});
    };
    // ASSERT leaves just this lambda when it fails, not the test around it.
    ASSERT_TRUE(table.dispatch_text(name, std::move(payload_json), reply));
  };
  send("held", "{}");
  send("next", R"({"n":1})");
  send("next", R"({"n":"x"})");  // an argument error keeps its place too
  send("next", R"({"n":2})");
  std::future<Answer> first = answers[0]->get_future();
  std::future<Answer> second = answers[1]->get_future();
  // Reaching this line already shows that dispatch did not run held in place: it would have waited
  // for a release that comes further down.
  EXPECT_EQ(first.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  // The 50 ms give a wrong implementation the time to run next 1 past the held command; a wait of
  // zero could miss that.
  EXPECT_EQ(second.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  // The sync and async commands have to answer while the ordered queue is still blocked, so both
  // calls stand before the release.
  EXPECT_EQ(call(table, "quick", Json::object()).text, "true");
  EXPECT_EQ(call(table, "worker", Json::object()).text, "1");
  release->set_value();

  const Answer held = test::await(std::move(first), "held");
  EXPECT_EQ(held.text, R"("held")");
  EXPECT_NE(held.thread, std::this_thread::get_id());
  EXPECT_EQ(test::await(std::move(second), "next 1").text, "1");
  // The bad argument is answered as an error in its turn and its handler does not run, which is
  // why ran has three entries for four calls.
  EXPECT_FALSE(test::await(answers[2]->get_future(), "next x").ok);
  EXPECT_EQ(test::await(answers[3]->get_future(), "next 2").text, "2");
  // The list can be read without a lock: the last handler added its entry before its answer was
  // set, and that answer has been awaited.
  EXPECT_EQ(*ran, (std::vector<std::string>{"held", "next 1", "next 2"}));
}

// A call that throws on its way (a row whose handler throws, as reading a
// huge payload may) is answered with the unexpected-failure Error, and the
// calls after it are answered too: an ordered one that threw once must not
// hold every later ordered call for good.
TEST(CommandTable, ACallThatThrowsIsAnsweredAndLaterCallsStillRun) {
  CommandTable table;
  const std::pair<const char*, CommandMode> modes[] = {{"ordered", CommandMode::ordered},
                                                       {"async", CommandMode::async},
                                                       {"blocking", CommandMode::blocking}};
  for (const auto& [label, mode] : modes) {
    // add_handler registers a function that gets the payload and returns the finished reply, with
    // no argument kinds declared for it. The throw therefore stands for a failure outside an
    // ordinary command's own result.
    table.add_handler(std::string("throws_") + label, mode,
                      [](const PayloadJson&) -> CommandReply { throw std::bad_alloc(); });
    // The partner runs in the same mode as the thrower, so it would be stuck behind it if the
    // failure left that mode's queue or worker blocked.
    table.add(CommandRow{std::string_view(label), mode, Int{"n"}},
              [](std::int64_t n) { return n; });
  }
  const auto text_call = [&](const std::string& name, std::string payload_json) {
    test::Handoff<Answer> answered;
    ReplyFn reply = [answered = answered.shared()](CommandReply r) {
      answered->set_value({r.ok, r.json, std::this_thread::get_id()});
    };
    EXPECT_TRUE(table.dispatch_text(name, std::move(payload_json), reply));
    const Answer answer = answered.wait().value_or(Answer{false, "<no answer>", {}});
    return std::string(answer.ok ? "ok " : "err ") + answer.text;
  };
  for (const auto& [label, mode] : modes) {
    SCOPED_TRACE(label);
    const std::string thrower = std::string("throws_") + label;
    // The second round throws again after a call that worked, so recovering just once is not
    // enough to pass.
    for (int round = 0; round < 2; ++round) {
      EXPECT_EQ(text_call(thrower, "{}"),
                R"(err {"action":"Please try again or restart the application",)"
                R"("display_message":"An unexpected error occurred","method_name":")" +
                    thrower + R"("})");
      EXPECT_EQ(text_call(label, R"({"n":7})"), "ok 7");
    }
  }
}

// Arguments as text are read where the command runs; text that is not one
// JSON value answers "invalid IPC message" from there.
TEST(CommandTable, ArgumentTextIsReadWhereTheCommandRuns) {
  CommandTable table;
  // Answers the count alone, so the expected text is simply 300 and does not repeat the list.
  table.add(CommandRow{"in_place", CommandMode::sync, IntList{"ids"}},
            [](const std::vector<std::int64_t>& ids) { return ids.size(); });
  table.add(CommandRow{"on_worker", CommandMode::async, IntList{"ids"}},
            [](const std::vector<std::int64_t>& ids) { return ids; });
  std::string many = "[";  // long enough to be read as bytes
  // The numbers run from 0 to 255 and start again, ending at 299 % 256 = 43, so they all fit a
  // byte. The list must nevertheless come back as the same text, number for number.
  for (int i = 0; i < 300; ++i) many += (i > 0 ? "," : "") + std::to_string(i % 256);
  many += "]";
  const auto text_call = [&](std::string_view name, std::string payload_json) {
    test::Handoff<Answer> answered;
    ReplyFn reply = [answered = answered.shared()](CommandReply r) {
      answered->set_value({r.ok, r.json, std::this_thread::get_id()});
    };
    EXPECT_TRUE(table.dispatch_text(name, std::move(payload_json), reply));
    // If no answer comes, the default Answer has ok false and no text, so the comparisons that
    // follow fail.
    return answered.wait().value_or(Answer{});
  };
  const Answer sync = text_call("in_place", R"({"ids":)" + many + "}");
  EXPECT_EQ(sync.text, "300");
  EXPECT_EQ(sync.thread, std::this_thread::get_id());
  const Answer async = text_call("on_worker", R"({"ids":)" + many + "}");
  EXPECT_EQ(async.text, many);
  EXPECT_NE(async.thread, std::this_thread::get_id());
  // The text stops inside the list. The call is still accepted, because the name is looked up
  // first and the text is parsed later on the worker; the thread check below proves where.
  const Answer bad = text_call("on_worker", R"({"ids":[1,2)");
  EXPECT_EQ(std::string(bad.ok ? "ok " : "err ") + bad.text, R"(err "invalid IPC message")");
  EXPECT_NE(bad.thread, std::this_thread::get_id());
  // Well-formed JSON of the wrong kind gets the ordinary argument error and not the "invalid IPC
  // message" one.
  const Answer text_for_list = text_call("in_place", R"({"ids":"3"})");
  EXPECT_EQ(text_for_list.text,
            R"("invalid args `ids` for command `in_place`: invalid type: string \"3\", expected a sequence")");
}

// A long-waiting command runs on the blocking pool: it answers even while
// every async worker is held.
TEST(CommandTable, BlockingModeAnswersWhileAsyncWorkersAreBusy) {
  CommandTable table;
  table.add(CommandRow{"long_wait", CommandMode::blocking, Int{"n"}},
            [](std::int64_t n) { return n; });
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  // The async pool has at least four workers, one per core beyond that.
  const unsigned workers = std::max(4u, std::thread::hardware_concurrency());
  // There must be at least as many waiting tasks as workers. With fewer, a free worker could
  // answer and the test would pass even if blocking commands shared the async pool.
  for (unsigned i = 0; i < workers; ++i) spawn_async([released] { released.wait(); });
  const Answer answer = call(table, "long_wait", Json::parse(R"({"n":3})"));
  // The release comes before the checks, so the workers are free again whether these pass or fail;
  // other tests in this program use the same pool.
  release.set_value();
  EXPECT_EQ(answer.text, "3");
  EXPECT_NE(answer.thread, std::this_thread::get_id());
}

TEST(CommandTable, StateArgumentIsTheProcessState) {
  CommandTable table;
  // Comparing addresses shows that the handler gets the one process-wide state and not a copy.
  // State reads no key, so the call works although its payload is an array.
  table.add(CommandRow{"peek", CommandMode::sync, State{}}, [](AppState& state) {
    return &state == &app_state() && !state.lock()->update_notification_hidden;
  });
  EXPECT_EQ(call(table, "peek", Json::parse("[1]")).text, "true");
}

// Who may call what: the program's own commands answer any page; the
// shell's own "plugin:" commands only the pages use, and only from the
// window "main" showing the program's own pages.
TEST(ProgramCommandAccess, GrantsOnlyThePluginCommandsThePagesUse) {
  // The origin names the window and says whether it shows the program's own pages.
  const CallOrigin main{"main", true};
  // The refused rows for plugin:dialog|ask spoil one thing at a time: the window, the page, or the
  // name by a trailing space. A check that is missing therefore cannot hide behind another one.
  // list_folders is allowed even with window and page both wrong, as it is one of the program's
  // own commands.
  const struct {
    const char* command;
    CallOrigin origin;
    bool allowed;
  } cases[] = {
      {"plugin:app|version", main, true},
      {"plugin:dialog|ask", main, true},
      {"plugin:dialog|open", main, true},
      {"plugin:menu|new", main, true},
      {"plugin:menu|popup", main, true},
      {"plugin:event|listen", main, true},
      {"plugin:event|unlisten", main, true},
      {"plugin:fs|read_file", main, true},
      {"plugin:path|resolve_directory", main, true},
      {"plugin:fs|write_file", main, false},
      {"plugin:clipboard-manager|read_image", main, false},
      {"plugin:opener|open_url", main, false},
      {"plugin:dialog|ask", {"other", true}, false},
      {"plugin:dialog|ask", {"main", false}, false},
      {"plugin:dialog|ask ", main, false},
      {"list_folders", main, true},
      {"list_folders", {"other", false}, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(command_table().allows(c.command, c.origin), c.allowed) << c.command;
  }
}

TEST(ProgramCommandAccess, RefusedCallsAnswerTheAclTextAndRunNothing) {
  const auto run = [](std::string_view name, const CallOrigin& origin) {
    std::string answered;
    dispatch_command(name, Json::object(), origin, [&](CommandReply r) {
      answered = std::string(r.ok ? "ok " : "err ") + r.json;
    });
    return answered;
  };
  // The first name is not granted to the pages at all, while the second is granted but comes from
  // a foreign page. Both get the same wording, so the answer does not tell which rule refused the
  // call.
  EXPECT_EQ(run("plugin:fs|write_file", {"main", true}),
            R"(err "Command plugin:fs|write_file not allowed by ACL")");
  EXPECT_EQ(run("plugin:dialog|ask", {"main", false}),
            R"(err "Command plugin:dialog|ask not allowed by ACL")");
  // A name without the "plugin:" prefix is not held back by origin, so an unknown one gets through
  // to the "not found" answer even from another window.
  EXPECT_EQ(run("no_such_command", {"other", false}), R"(err "Command no_such_command not found")");
}

using ProgramTable = testing::TempDataDirTest;

// The calls depend on their order. The first reads the defaults of a fresh data folder, the second
// changes them, and the third has to see the change. Arguments come with camelCase keys, while the
// answer's keys are in snake_case.
TEST_F(ProgramTable, SettingsCommandsThroughDispatch) {
  const auto run = test::command_answer;
  ::testing::internal::CaptureStdout();
  // The command reads no key, so an array as payload is as good as an object; the later call
  // passes an object.
  EXPECT_EQ(run("get_app_settings", "[]"), R"(ok {"use_local_search":false,"gallery_size":"md"})");
  EXPECT_EQ(run("update_app_settings", R"({"useLocalSearch":true,"gallerySize":"lg"})"), "ok null");
  EXPECT_EQ(run("get_app_settings", "{}"), R"(ok {"use_local_search":true,"gallery_size":"lg"})");
  EXPECT_EQ(
      run("update_app_settings", R"({"useLocalSearch":1,"gallerySize":"lg"})"),
      R"(err "invalid args `useLocalSearch` for command `update_app_settings`: invalid type: integer `1`, expected a boolean")");
  EXPECT_EQ(run("get_user_info", "{}"), R"(ok {"images_indexed":0,"videos_indexed":0})");
  ::testing::internal::GetCapturedStdout();
}

// Arguments nested far deeper than any page sends (a page may send any
// depth) are read without recursion: the shell's own rows and the program's
// commands answer, and the process goes on.
TEST_F(ProgramTable, DeeplyNestedArgumentsAreAnswered) {
  // A parser, a copy or a destructor that called itself once per level would need 200000 stack
  // frames here and could run out of stack.
  const std::string deep = std::string(200000, '[') + std::string(200000, ']');
  const std::string several = R"({"appKey":)" + deep + R"(,"folderId":)" + deep +
                              R"(,"directory":)" + deep + R"(,"options":)" + deep + "}";
  // The payload with several keys puts the deep value under names the commands read, so the wrong
  // type is found on the deep value itself; for get_app_settings the same keys are unread and must
  // be skipped. The message says just "sequence" and does not print the value.
  const struct {
    const char* command;
    std::string payload;
    std::string answer;
  } cases[] = {
      {"plugin:app|version", deep, R"(err "The window is not available")"},
      {"plugin:path|resolve_directory", several, R"(err "The window is not available")"},
      {"get_app_settings", several, R"(ok {"use_local_search":false,"gallery_size":"md"})"},
      {"set_app_key", several,
       "err \"invalid args `appKey` for command `set_app_key`: invalid type: sequence, expected a "
       "string\""},
      {"list_faces", several,
       "err \"invalid args `folderId` for command `list_faces`: invalid type: sequence, expected "
       "i64\""},
  };
  for (const auto& c : cases) {
    test::Handoff<std::string> answered;
    // The origin is one that may use the plugin commands, so the calls get past the access check
    // and reach the code that reads the arguments.
    dispatch_command_text(c.command, c.payload, CallOrigin{"main", true},
                          [answered = answered.shared()](CommandReply r) {
                            answered->set_value(std::string(r.ok ? "ok " : "err ") + r.json);
                          });
    EXPECT_EQ(answered.wait().value_or("<no answer>"), c.answer) << c.command;
  }
}

}  // namespace
}  // namespace quillory
