// The core operations run from several threads at once, as they do when the
// frame releases the interpreter lock. Built into its own executable so that
// scripts/sanitize.sh tsan can build and run it alone under ThreadSanitizer; it also runs
// in CTest with the other tests.
//
// The process-wide state is built when the library loads (see docs/ARCHITECTURE.md);
// what is left to a first call (each thread's random source, Crypto++'s tables)
// is first touched by the threads racing here, since each test runs in a fresh
// process under CTest. The expected results are computed only after the threads
// are done. The fork tests run the program itself again for each fresh start
// (`--fork-first-calls`, handled in main()).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#if !defined(_WIN32)
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "consolidation.hpp"
#include "crypto.hpp"
#include "fact.hpp"
#include "import_parsers.hpp"
#include "lsh.hpp"
#include "owner_account.hpp"
#include "protobuf.hpp"
#include "reranker.hpp"
#include "search.hpp"
#include "userop.hpp"
#include "util/codec.hpp"
#include "util/hash.hpp"
#include "util/time.hpp"

using namespace vc;

namespace {

constexpr int kThreads = 4;
constexpr int kRounds = 2;
constexpr std::size_t kDims = 64;

const std::string kPhrase = "legal winner thank year wave sausage worth useful legal winner thank yellow";
const std::uint8_t kKey[32] = {7, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15,
                               16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31};
const std::uint8_t kSeed[32] = {9, 8, 7, 6, 5, 4, 3, 2, 1};
// Non-ASCII text takes ICU's paths (normalisation, case mapping, properties).
const std::string kText = "Zoë prefers GREEN tea in the morning, ﬁnds Straße names hard and lives in Lisbon";

std::vector<float> embedding(int salt) {
  std::vector<float> e(kDims);
  for (std::size_t i = 0; i < kDims; ++i) e[i] = static_cast<float>(std::sin(0.37 * static_cast<double>(i) + salt));
  return e;
}

std::string floats_json(const std::vector<float>& v) {
  std::string out = "[";
  for (std::size_t i = 0; i < v.size(); ++i) out += (i ? "," : "") + std::to_string(v[i]);
  return out + "]";
}

// Reranker candidates and the same facts sealed as the subgraph returns them.
std::string candidates_json() {
  std::string out = "[";
  for (int i = 0; i < 12; ++i) {
    out += std::string(i ? "," : "") + R"({"id":"f)" + std::to_string(i) + R"(","text":"tea coffee memory number )" +
           std::to_string(i) + R"(","embedding":)" + floats_json(embedding(i)) + R"(,"timestamp":"1717171717"})";
  }
  return out + "]";
}

std::string facts_json() {
  std::string out = "[";
  for (int i = 0; i < 12; ++i) {
    const std::string envelope = R"({"a":"agent","s":"user","t":"tea coffee memory number )" + std::to_string(i) + "\"}";
    auto blob = crypto::seal_blob(as_bytes(envelope), Key32{kKey});
    const auto e = embedding(i);
    Bytes raw(4 * e.size());
    std::memcpy(raw.data(), e.data(), raw.size());
    auto sealed_embedding = crypto::seal(as_bytes(codec::base64_encode(raw)), Key32{kKey});
    if (!blob || !sealed_embedding) return "[]";
    out += std::string(i ? "," : "") + R"({"id":"0x)" + std::to_string(i) + R"(","encryptedBlob":"0x)" +
           codec::hex_encode(*blob) + R"(","encryptedEmbedding":")" + *sealed_embedding +
           R"(","decayScore":"1.0","timestamp":"1717171717","createdAt":"1717171717","isActive":true,"contentFp":"00"})";
  }
  return out + "]";
}

std::string cluster_json() {
  std::string out = "[";
  for (int i = 0; i < 16; ++i) {
    out += std::string(i ? "," : "") + R"({"id":"c)" + std::to_string(i) + R"(","text":"fact","embedding":)" +
           floats_json(embedding(i % 5)) + R"(,"importance":0.5,"decay_score":0.5,"created_at":)" +
           std::to_string(1700000000 + i) + "}";
  }
  return out + "]";
}

std::string takeout_page() {
  std::string page = "<html><body>";
  for (int i = 0; i < 6; ++i) {
    page += R"(<div class="outer-cell mdl-cell"><div class="mdl-grid"><div class="content-cell mdl-cell">)"
            "Prompted question " +
            std::to_string(i) + "<br>" + std::to_string(i + 1) +
            " Mär 2025, 14:05:09 MEZ<br><p>An answer, &amp; more.</p><hr/>end</div>"
            R"(<div class="content-cell mdl-cell">never</div></div></div>)";
  }
  return page + "</body></html>";
}

std::string activity_json() {
  std::string out = "[";
  for (int i = 0; i < 10; ++i) {
    out += std::string(i ? "," : "") + R"({"header":"Gemini Apps","title":"Prompted question )" + std::to_string(i) +
           R"(","time":"2024-05-0)" + std::to_string(1 + i % 9) +
           R"(T10:00:00.123Z","products":["Gemini Apps"],"subtitles":[{"name":"answer"}]})";
  }
  return out + "]";
}

// One operation: a name and a function that returns what must not depend on the
// thread or on what runs beside it (random parts are checked inside and left out).
struct Operation {
  std::string name;
  std::function<std::string()> run;
  std::string shows;  // a part of the result that shows the operation did its work
};

std::string hex(ByteView b) { return codec::hex_encode(b); }

std::vector<Operation> operations(const lsh::LshHasher& hasher) {
  const std::string candidates = candidates_json(), facts = facts_json(), cluster = cluster_json(),
                    page = takeout_page(), activity = activity_json();
  const std::vector<float> query_embedding = embedding(3);
  return {
      {"derive keys",
       [] {
         auto k = crypto::derive_key_set(kPhrase);
         return k ? hex(k->auth_key) + hex(k->encryption_key) + hex(k->dedup_key) + hex(k->salt) : "error";
       },
       ""},
      {"owner account and signature",
       [] {
         auto owner = owner_account::derive_owner_key(kPhrase);
         if (!owner) return std::string("error");
         const hash::Digest32 h = hash::keccak256(as_bytes("user operation"));
         auto sig = userop::sign_userop(h, owner->private_key);
         return owner_account::address_eip55(owner->address) + (sig ? hex(*sig) : "error");
       },
       "0x"},
      {"seal and open",
       [] {
         auto sealed = crypto::encrypt(kText, Key32{kKey});
         if (!sealed) return std::string("error");
         auto opened = crypto::decrypt(*sealed, Key32{kKey});
         return opened ? *opened : "error";
       },
       kText},
      {"LSH hasher",
       [] {
         auto h = lsh::LshHasher::create(ByteView(kSeed, 32), kDims, 4, 16);
         if (!h) return std::string("error");
         const auto e = embedding(1);
         const std::vector<double> wide(e.begin(), e.end());
         auto buckets = h->hash(wide);
         if (!buckets) return std::string("error");
         std::string out;
         for (const auto& b : *buckets) out += b;
         return out;
       },
       ""},
      {"prepare fact",
       [&hasher] {
         const auto e = embedding(2);
         auto f = fact::prepare(kText, Key32{kKey}, Key32{kKey}, hasher, e, 0.8, "user", "0xowner", "agent");
         if (!f) return std::string("error");
         auto blob = codec::hex_decode(f->encrypted_blob_hex);
         if (!blob) return std::string("error");
         auto opened = crypto::open(codec::base64_encode(*blob), Key32{kKey});
         std::string out = f->content_fp + (opened ? *opened : "error");
         for (const auto& b : f->blind_indices) out += b;
         return out;
       },
       R"("t":"Zoë prefers)"},
      {"rerank", [candidates, query_embedding] {
         auto r = reranker::rerank("tea memory number 3", query_embedding, candidates, 5);
         return r ? *r : "error";
       },
       R"("id":"f3")"},
      {"decrypt and rerank", [facts, query_embedding] {
         auto r = search::decrypt_and_rerank(facts, "tea memory number 3", query_embedding, Key32{kKey}, 5);
         return r ? *r : "error";
       },
       "tea coffee memory number 3"},
      {"parse takeout page", [page] { return import_parsers::parse_gemini(page); },
       R"("user_text":"question 5","assistant_text":"An answer, & more.\n\n---\nend")"},
      {"parse activity export", [activity] { return import_parsers::parse_gemini(activity); }, "question 9"},
      {"cluster facts", [cluster] {
         auto r = consolidation::cluster_facts(cluster, 0.95);
         return r ? *r : "error";
       },
       R"("duplicates":["c)"},
      {"text digests",
       [] {
         std::string out = crypto::normalize_text(kText) + crypto::generate_content_fingerprint(kText, Key32{kKey});
         for (const auto& b : crypto::generate_blind_indices(kText)) out += b;
         return out;
       },
       "zoë prefers green tea"},
  };
}

}  // namespace

// Every operation gives the same result in every thread, while the others run
// beside it, as it gives alone afterwards.
TEST(Threads, CoreOperationsMatchTheSingleThreadedResults) {
  auto hasher = lsh::LshHasher::create(ByteView(kSeed, 32), kDims, 4, 16);
  ASSERT_TRUE(hasher.has_value());
  const std::vector<Operation> ops = operations(*hasher);

  std::vector<std::vector<std::string>> got(kThreads, std::vector<std::string>(ops.size() * kRounds));
  std::barrier start(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      start.arrive_and_wait();
      // Each thread starts at another operation, so that different ones overlap.
      for (std::size_t k = 0; k < ops.size() * kRounds; ++k) {
        const std::size_t i = (k + static_cast<std::size_t>(t) * 3) % ops.size();
        got[static_cast<std::size_t>(t)][k] = ops[i].run();
      }
    });
  }
  for (auto& th : threads) th.join();

  for (std::size_t i = 0; i < ops.size(); ++i) {
    const std::string expected = ops[i].run();
    EXPECT_NE(expected, "error") << ops[i].name;
    EXPECT_NE(expected.find(ops[i].shows), std::string::npos) << ops[i].name << ": " << expected;
    for (int t = 0; t < kThreads; ++t) {
      for (std::size_t k = 0; k < ops.size() * kRounds; ++k) {
        if ((k + static_cast<std::size_t>(t) * 3) % ops.size() != i) continue;
        EXPECT_EQ(got[static_cast<std::size_t>(t)][k], expected) << ops[i].name << " in thread " << t;
      }
    }
  }
}

// Identifiers made from several threads at once never repeat, and each thread's
// increase; identifiers made one after the other increase across threads.
TEST(Threads, FactIdentifiersStayUniqueAndIncreasing) {
  constexpr int kPerThread = 2000;
  std::vector<std::vector<std::string>> ids(kThreads);
  std::barrier start(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      auto& mine = ids[static_cast<std::size_t>(t)];
      mine.reserve(kPerThread);
      start.arrive_and_wait();
      for (int i = 0; i < kPerThread; ++i) {
        // A coarse clock (the same millisecond for many calls, sometimes going back)
        // leaves the ordering to the counter.
        mine.push_back(fact::new_fact_id(1'700'000'000'000 + (i / 500) - (i % 7 == 0 ? 3 : 0)));
      }
    });
  }
  for (auto& th : threads) th.join();

  std::set<std::string> all;
  for (const auto& mine : ids) {
    EXPECT_TRUE(std::is_sorted(mine.begin(), mine.end(), std::less_equal<>{}) &&
                std::adjacent_find(mine.begin(), mine.end()) == mine.end());
    all.insert(mine.begin(), mine.end());
  }
  EXPECT_EQ(all.size(), static_cast<std::size_t>(kThreads * kPerThread));
  const std::string later = fact::new_fact_id(1'700'000'000'000);
  EXPECT_GT(later, *all.rbegin());
}

#if !defined(_WIN32)
namespace {

// What a forked child does: one call of each kind that keeps process-wide state or
// runs a library's one-time set-up (the identifier sequence, the random source,
// ICU's normalisers and case mapping, the import patterns, the libsecp256k1 context,
// Crypto++'s ciphers and hashes). True when every result is well formed.
bool child_works() {
  if (fact::new_fact_id(time::now().unix_millis()).size() != 36) return false;
  auto hasher = lsh::LshHasher::create(ByteView(kSeed, 32), kDims, 4, 16);
  if (!hasher) return false;
  const auto e = embedding(2);
  auto f = fact::prepare(kText, Key32{kKey}, Key32{kKey}, *hasher, e, 0.8, "user", "0xowner", "agent");
  if (!f || f->fact_id.size() != 36) return false;
  if (crypto::normalize_text(kText).find("zoë prefers green tea") == std::string::npos) return false;
  auto owner = owner_account::derive_owner_key(kPhrase);
  if (!owner || owner_account::address_eip55(owner->address).size() != 42) return false;
  return import_parsers::parse_gemini(takeout_page()).find("An answer") != std::string::npos;
}

// A child that has not finished after this long is stuck; the margin is wide because
// a loaded machine (or a sanitizer) can starve a child for seconds.
constexpr unsigned kChildAlarmSeconds = 60;

// Forks once; the child runs child_works() and exits. Returns the child's wait status.
int fork_and_wait() {
  const pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    alarm(kChildAlarmSeconds);  // a stuck child is killed by SIGALRM rather than waited for forever
    _exit(child_works() ? 0 : 1);
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return status;
}

// How a child ended, for the failure messages: "hung" (killed by its alarm), a
// crash (another signal), or a failed call (a non-zero exit status).
std::string ending(int status) {
  if (status == -1) return "fork or wait failed";
  if (WIFSIGNALED(status)) {
    const int sig = WTERMSIG(status);
    return std::string(sig == SIGALRM ? "hung (killed by its alarm)" : "crashed") + ", signal " + std::to_string(sig) +
           " (" + strsignal(sig) + ")";
  }
  return "a call failed, exit status " + std::to_string(WEXITSTATUS(status));
}

// Threads that keep running operations until stopped; each starts at another one,
// so that the forks land inside all kinds of calls, first calls included.
class Workers {
 public:
  Workers(const lsh::LshHasher& hasher, int n) : ops_(operations(hasher)) {
    for (int t = 0; t < n; ++t) {
      threads_.emplace_back([this, t] {
        for (std::size_t k = static_cast<std::size_t>(t) * 5; !stop_.load(std::memory_order_relaxed); ++k) {
          (void)ops_[k % ops_.size()].run();
          started_.fetch_add(1, std::memory_order_relaxed);
        }
      });
    }
    // And one that only makes identifiers, so that forks often land inside the sequence lock.
    threads_.emplace_back([this] {
      while (!stop_.load(std::memory_order_relaxed)) (void)fact::new_fact_id(time::now().unix_millis());
    });
  }
  ~Workers() {
    stop_ = true;
    for (auto& th : threads_) th.join();
  }
  long calls() const { return started_.load(std::memory_order_relaxed); }

 private:
  const std::vector<Operation> ops_;
  std::atomic<bool> stop_{false};
  std::atomic<long> started_{0};
  std::vector<std::thread> threads_;
};

}  // namespace

// This program's path as started (main() sets it), to start it again.
static std::string g_program;

// The first calls of a fresh process: run by main() when this program is started as
// `vc_threads_test --fork-first-calls DELAY_US`. Threads start their first calls at
// once; after DELAY_US microseconds the main thread forks four times, a child after
// each, while those calls are under way. Exit status 0 when every child worked;
// otherwise each failed fork is described on stderr.
int fork_during_first_calls(long delay_us) {
  auto hasher = lsh::LshHasher::create(ByteView(kSeed, 32), kDims, 4, 16);
  if (!hasher) return 2;
  int failures = 0;
  {
    Workers workers(*hasher, 2);
    if (delay_us > 0) std::this_thread::sleep_for(std::chrono::microseconds(delay_us));
    for (int i = 0; i < 4; ++i) {
      const int status = fork_and_wait();
      if (status != 0) {
        std::fprintf(stderr, "fork %d, %ld us after the threads started: the child %s\n", i, delay_us,
                     ending(status).c_str());
        ++failures;
      }
    }
  }
  return failures == 0 ? 0 : 1;
}

// A fork while other threads make their first calls (fresh processes: the program
// runs itself again for each start) leaves the child able to make every call.
// Each run forks at another moment, from the very start of the first calls on.
TEST(Threads, ForkDuringTheFirstCallsLeavesTheChildWorking) {
  std::vector<std::string> failed;
  for (long delay_us = 0; delay_us <= 2900; delay_us += 100) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      const std::string delay = std::to_string(delay_us);
      // Cross-built and run through an emulator or a loader (VC_TARGET_RUNNER, set by
      // the runner for the programs it starts), the program is started the same way.
      if (const char* runner = std::getenv("VC_TARGET_RUNNER"); runner && *runner && !g_program.empty()) {
        execl(runner, runner, g_program.c_str(), "--fork-first-calls", delay.c_str(), static_cast<char*>(nullptr));
      } else {
        execl("/proc/self/exe", "vc_threads_test", "--fork-first-calls", delay.c_str(), static_cast<char*>(nullptr));
      }
      _exit(127);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    if (status != 0) failed.push_back("start at " + std::to_string(delay_us) + " us: " + ending(status));
  }
  EXPECT_TRUE(failed.empty()) << ::testing::PrintToString(failed);
}

// A fork at any moment while other threads work (inside the identifier lock, inside
// a seal, a key derivation, a parse) leaves the child able to make every call.
// Every child's ending is recorded: a hang (the alarm's signal) and a crash (any
// other signal) are told apart.
TEST(Threads, ForkWhileOtherThreadsWorkLeavesTheChildWorking) {
  auto hasher = lsh::LshHasher::create(ByteView(kSeed, 32), kDims, 4, 16);
  ASSERT_TRUE(hasher.has_value());
  std::vector<std::string> failed;
  long calls = 0;
  {
    Workers workers(*hasher, 2);
    for (int i = 0; i < 400; ++i) {
      const int status = fork_and_wait();
      if (status != 0) failed.push_back("fork " + std::to_string(i) + ": the child " + ending(status));
    }
    calls = workers.calls();
  }
  EXPECT_TRUE(failed.empty()) << ::testing::PrintToString(failed);
  EXPECT_GT(calls, 0);  // the forks did land among calls
}
#endif

int main(int argc, char** argv) {
#if !defined(_WIN32)
  if (argc > 0) g_program = argv[0];
  if (argc == 3 && std::string_view(argv[1]) == "--fork-first-calls") return fork_during_first_calls(std::atol(argv[2]));
#endif
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
