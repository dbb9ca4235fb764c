// The till beside clients of the LAN that hold the server's shared resources, against the real
// server binary. Each figure stands beside the same request alone, measured in the same run on the
// same server, with the ratio:
//   - the till's GET /v1/products and GET /v1/reports/daily while 300 LAN readers (from 40 loopback
//     addresses, 127.0.0.2 and up, with a cashier's token) each download the product list slowly;
//   - the till's GET /health while 256 LAN clients write orders, each sending the next as soon as
//     the last is answered;
//   - the till's POST /v1/orders during a 100 000-row product import.
// The till is 127.0.0.1. The catalogue's list (some 8 MB) is far larger than the socket buffers.
// The LAN's clients stand in for other machines: they run on cores of their own (the upper half of
// the cores this program may use), so that their CPU does not count against the server and the
// till, which share the lower half as they share one machine in a shop. --shared-cores keeps all
// on the same cores.
#include <httplib.h>
#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "api_session.h"
#include "order_fixture.h"
#include "spreadsheet_fixtures.h"
#include "store_seed.h"
#include "test_support.h"

using Clock = std::chrono::steady_clock;
using kelvora::bench::kOrderBody;
using kelvora::test::RawConnection;
using nlohmann::json;

namespace {

constexpr const char* kPin = "4812";
// A LAN reader's receive buffer: the kernel takes little of the list ahead of the reader.
constexpr int kReaderReceiveBuffer = 64 * 1024;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

[[noreturn]] void Die(const std::string& what) {
    std::fprintf(stderr, "shared_resources_bench: %s\n", what.c_str());
    std::_Exit(1);
}

struct Options {
    int readers = 300;
    int addresses = 40;  // 127.0.0.2 and up
    int products = 6000;
    int descriptionChars = 800;
    int readerRate = 64 * 1024;  // bytes a second each LAN reader takes
    int samples = 100;           // the till's lists and reports, alone and during (p99 of 20 is the worst)
    int writers = 256;
    double healthSeconds = 6;  // the till's health checks, alone and during
    int importRows = 100000;  // the sheet's rows, its header among them
    int ordersAlone = 200;
    std::string only;  // readers | writers | import
    bool sharedCores = false;
};

// The cores of the LAN's stand-in clients; empty when they share the till's.
cpu_set_t g_lanCores;
bool g_lanCoresSet = false;

// Splits the cores this program may use: the lower half for this thread (and so for the server it
// starts), the upper half for the LAN's clients. Nothing changes with fewer than two cores.
void SplitCores() {
    cpu_set_t all;
    CPU_ZERO(&all);
    if (sched_getaffinity(0, sizeof all, &all) != 0) return;
    std::vector<int> cores;
    for (int c = 0; c < CPU_SETSIZE; ++c) {
        if (CPU_ISSET(c, &all)) cores.push_back(c);
    }
    if (cores.size() < 2) return;
    cpu_set_t till;
    CPU_ZERO(&till);
    CPU_ZERO(&g_lanCores);
    const size_t half = cores.size() / 2;
    for (size_t i = 0; i < cores.size(); ++i) CPU_SET(cores[i], i < half ? &till : &g_lanCores);
    if (sched_setaffinity(0, sizeof till, &till) != 0) return;
    g_lanCoresSet = true;
    std::printf("server and till on cores %d-%d, the LAN's clients on cores %d-%d\n", cores.front(),
                cores[half - 1], cores[half], cores.back());
}

// Called first by each of the LAN's client threads.
void OnLanCores() {
    if (g_lanCoresSet) pthread_setaffinity_np(pthread_self(), sizeof g_lanCores, &g_lanCores);
}

Options ParseOptions(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool hasValue = i + 1 < argc;
        auto next = [&] { return std::string(argv[++i]); };
        if (a == "--readers" && hasValue) {
            o.readers = std::stoi(next());
        } else if (a == "--addresses" && hasValue) {
            o.addresses = std::stoi(next());
        } else if (a == "--products" && hasValue) {
            o.products = std::stoi(next());
        } else if (a == "--description" && hasValue) {
            o.descriptionChars = std::stoi(next());
        } else if (a == "--reader-rate" && hasValue) {
            o.readerRate = std::stoi(next());
        } else if (a == "--samples" && hasValue) {
            o.samples = std::stoi(next());
        } else if (a == "--writers" && hasValue) {
            o.writers = std::stoi(next());
        } else if (a == "--shared-cores") {
            o.sharedCores = true;
        } else if (a == "--health-seconds" && hasValue) {
            o.healthSeconds = std::stod(next());
        } else if (a == "--import-rows" && hasValue) {
            o.importRows = std::stoi(next());
        } else if (a == "--orders-alone" && hasValue) {
            o.ordersAlone = std::stoi(next());
        } else if (a == "--only" && hasValue) {
            o.only = next();
        } else {
            Die("usage: bench_shared_resources [--only readers|writers|import] [--readers N] [--addresses N] "
                "[--products N] [--description CHARS] [--reader-rate BYTES_PER_S] [--samples N] [--writers N] "
                "[--health-seconds S] [--import-rows N] [--orders-alone N] [--shared-cores]");
        }
    }
    if (o.readers < 1 || o.addresses < 1 || o.addresses > 250 || o.readerRate < 1 || o.samples < 1 ||
        o.writers < 1 || o.importRows < 2 || o.ordersAlone < 1 || o.healthSeconds <= 0) {
        Die("every count must be positive (and at most 250 addresses)");
    }
    return o;
}

std::string LanAddress(int i, int addresses) { return "127.0.0." + std::to_string(2 + i % addresses); }

// Latencies of one kind of request, with the calls that were not answered as expected.
struct Series {
    std::vector<double> ms;
    int failed = 0;

    double Percentile(double p) const {
        if (ms.empty()) return 0;
        std::vector<double> sorted = ms;
        std::sort(sorted.begin(), sorted.end());
        return sorted[static_cast<size_t>(p * static_cast<double>(sorted.size() - 1) + 0.5)];
    }
};

// Times `call` (true: answered as expected) while `more` holds, with `gapMs` between calls.
template <class More, class Call>
Series Repeat(More more, int gapMs, Call call) {
    Series s;
    while (more()) {
        const auto t0 = Clock::now();
        if (!call()) ++s.failed;
        s.ms.push_back(Ms(Clock::now() - t0));
        std::this_thread::sleep_for(std::chrono::milliseconds(gapMs));
    }
    return s;
}

auto Times(int n) {
    return [n, i = 0]() mutable { return i++ < n; };
}

// One line: the request alone (baseline) and while the others hold the server, p50, p99 and the
// worst of each, and the ratios of p50 and p99.
void PrintBeside(const char* what, const Series& alone, const Series& during, const char* goal) {
    std::printf("  %-24s alone  n=%4zu p50 %8.2f ms p99 %8.2f ms max %8.2f ms (baseline)\n", what, alone.ms.size(),
                alone.Percentile(0.5), alone.Percentile(0.99), alone.Percentile(1));
    std::printf("  %-24s during n=%4zu p50 %8.2f ms p99 %8.2f ms max %8.2f ms, %d not answered | ratio p50 x%.2f, "
                "p99 x%.2f %s\n",
                "", during.ms.size(), during.Percentile(0.5), during.Percentile(0.99), during.Percentile(1), during.failed,
                during.Percentile(0.5) / alone.Percentile(0.5), during.Percentile(0.99) / alone.Percentile(0.99),
                goal);
}

std::unique_ptr<httplib::Client> TillClient(const kelvora::test::ApiServer& server) {
    auto cli = server.Client();  // the owner's token, from 127.0.0.1
    cli->set_keep_alive(true);
    cli->set_tcp_nodelay(true);
    cli->set_read_timeout(120, 0);
    return cli;
}

std::string GetRequest(const std::string& path, const std::string& token) {
    return "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + token + "\r\n\r\n";
}

// The till's requests of one route as the server's request log times them (from routing to the
// reply's bytes handed to the socket), in the order they were made: what of a figure is the
// server's own handling. `skip` requests first (a warm-up), then `alone` and `during` of them.
void PrintServed(const kelvora::test::ApiServer& server, const std::string& method, const std::string& path,
                 size_t skip, size_t alone, size_t during) {
    std::vector<double> served;
    const std::string out = server.process().output();
    const std::string mark = " | 127.0.0.1 | " + method + " | " + path + " |";
    for (size_t at = out.find(mark); at != std::string::npos; at = out.find(mark, at + 1)) {
        const size_t lineStart = out.rfind('\n', at) + 1;
        const std::string head = out.substr(lineStart, at - lineStart);  // clock | status | latency
        const size_t bar = head.rfind(" | ");
        if (bar == std::string::npos) continue;
        const std::string latency = head.substr(bar + 3);
        const double value = std::atof(latency.c_str());
        const double scale = latency.find("ms") != std::string::npos   ? 1
                             : latency.find("µs") != std::string::npos ? 1e-3
                             : latency.find("ns") != std::string::npos ? 1e-6
                                                                       : 1e3;
        served.push_back(value * scale);
    }
    if (served.size() < skip + alone + during) return;
    Series servedAlone, servedDuring;
    const auto at = [&](size_t i) { return served.begin() + static_cast<std::ptrdiff_t>(i); };
    servedAlone.ms.assign(at(skip), at(skip + alone));
    servedDuring.ms.assign(at(skip + alone), at(skip + alone + during));
    PrintBeside("  of it in the server", servedAlone, servedDuring, "(the server's request log)");
}

// ---- slow LAN readers of the product list ---------------------------------------------------------

struct ReaderCounts {
    std::atomic<int> firstAnswers{0};  // readers whose first request has its answer's head
    std::atomic<int> streaming{0};     // lists being read now
    std::atomic<int> opened{0}, completed{0}, cut{0}, refused{0}, other{0};
};

// Asks for the list and reads it at `rate` bytes a second; asks again once the server ends the
// reply, and a second after a refusal (a device that waits before it retries).
void SlowReader(int port, const std::string& from, const std::string& request, int rate,
                const std::atomic<bool>& stop, ReaderCounts& counts) {
    OnLanCores();
    const size_t step = static_cast<size_t>(std::clamp(rate / 16, 1, 4096));
    const auto interval = std::chrono::microseconds(static_cast<int64_t>(1e6 * static_cast<double>(step) / rate));
    bool first = true;
    while (!stop) {
        RawConnection c(port, from, kReaderReceiveBuffer);
        int status = 0;
        std::string head, tail;
        bool closed = !c.connected() || !c.send(request);
        auto slot = Clock::now();
        while (!stop && !closed) {
            std::string part = c.readAtMost(step, 200, closed);
            if (status == 0 && !part.empty()) {
                head += part;
                if (const size_t end = head.find("\r\n\r\n"); end != std::string::npos && head.size() > 12) {
                    status = std::atoi(head.c_str() + 9);
                    if (first) ++counts.firstAnswers;
                    first = false;
                    if (status == 200) {
                        ++counts.opened;
                        ++counts.streaming;
                    }
                    part = head.substr(end + 4);
                }
            }
            tail += part;
            if (tail.size() > 5) tail.erase(0, tail.size() - 5);  // the chunked end, once it has come
            slot += interval;
            std::this_thread::sleep_until(slot);
        }
        if (status == 200) {
            --counts.streaming;
            if (tail == "0\r\n\r\n") {
                ++counts.completed;
            } else if (!stop) {
                ++counts.cut;
            }
        } else if (!stop) {
            ++(status == 503 ? counts.refused : counts.other);
            if (first) ++counts.firstAnswers;
            first = false;
            std::this_thread::sleep_for(std::chrono::seconds(1));
        }
    }
}

void ReadersCase(const kelvora::test::ApiServer& server, const std::string& lanToken, const Options& o) {
    auto till = TillClient(server);
    auto tillRound = [&](Series& lists, Series& reports) {
        for (int i = 0; i < o.samples; ++i) {
            auto t0 = Clock::now();
            auto r = till->Get("/v1/products");
            lists.ms.push_back(Ms(Clock::now() - t0));
            if (!r || r->status != 200 || r->body.size() < 1000) ++lists.failed;
            t0 = Clock::now();
            auto d = till->Get("/v1/reports/daily");
            reports.ms.push_back(Ms(Clock::now() - t0));
            if (!d || d->status != 200) ++reports.failed;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    };
    size_t listBytes = 0;
    {  // the list is checked once, and warmed
        auto r = till->Get("/v1/products");
        if (!r || r->status != 200) Die("the till's product list failed");
        listBytes = r->body.size();
        if (json::parse(r->body)["data"].size() < static_cast<size_t>(o.products)) Die("the list lacks products");
    }
    Series listsAlone, reportsAlone;
    tillRound(listsAlone, reportsAlone);

    std::atomic<bool> stop{false};
    ReaderCounts counts;
    std::vector<std::thread> readers;
    const std::string request = GetRequest("/v1/products", lanToken);
    const auto began = Clock::now();
    for (int i = 0; i < o.readers; ++i) {
        readers.emplace_back(SlowReader, server.port(), LanAddress(i, o.addresses), std::cref(request), o.readerRate,
                             std::cref(stop), std::ref(counts));
    }
    // The till is measured once every reader has had its first answer (a list or a refusal) and
    // the lists being read have not changed in number for two seconds: the lists are all made.
    int held = -1;
    auto steadySince = Clock::now();
    while (Clock::now() - began < std::chrono::seconds(90)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (counts.streaming != held) {
            held = counts.streaming;
            steadySince = Clock::now();
        } else if (counts.firstAnswers >= o.readers && Clock::now() - steadySince >= std::chrono::seconds(2)) {
            break;
        }
    }
    const double rampMs = Ms(Clock::now() - began);
    const int heldBefore = counts.streaming;
    Series listsDuring, reportsDuring;
    tillRound(listsDuring, reportsDuring);
    const int heldAfter = counts.streaming;
    const int refused = counts.refused, cut = counts.cut, completed = counts.completed, other = counts.other;
    stop = true;
    for (auto& t : readers) t.join();

    std::printf("the till beside %d LAN readers of the product list (%d addresses, %d bytes/s each; list of %d "
                "products, %zu bytes)\n",
                o.readers, o.addresses, o.readerRate, o.products, listBytes);
    std::printf("  readers: %d of %d had a first answer, the lists steady after %.0f ms; lists held while the till was measured: %d "
                "at the start, %d at the end; so far %d refused (503), %d ended by the server, %d read whole, %d "
                "other\n",
                counts.firstAnswers.load(), o.readers, rampMs, heldBefore, heldAfter, refused, cut, completed, other);
    PrintBeside("GET /v1/products", listsAlone, listsDuring, "(goal <= x3)");
    PrintServed(server, "GET", "/v1/products", 1, listsAlone.ms.size(), listsDuring.ms.size());
    PrintBeside("GET /v1/reports/daily", reportsAlone, reportsDuring, "(goal <= x3)");
    PrintServed(server, "GET", "/v1/reports/daily", 0, reportsAlone.ms.size(), reportsDuring.ms.size());
}

// ---- LAN order writers ----------------------------------------------------------------------------

struct WriterCounts {
    std::atomic<int> written{0}, refused{0}, other{0};
};

// Posts an order and the next as soon as it is answered, on a kept-alive connection.
void OrderWriter(int port, const std::string& from, const std::string& request, const std::atomic<bool>& stop,
                 WriterCounts& counts) {
    OnLanCores();
    auto c = std::make_unique<RawConnection>(port, from);
    while (!stop) {
        RawConnection::Reply r;
        if (c->send(request)) r = c->readReply(60000);
        if (r.status == 201) {
            ++counts.written;
        } else {
            ++(r.status == 503 ? counts.refused : counts.other);
        }
        if (r.status == 0 || r.header("Connection") == "close") {
            if (r.status == 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
            c = std::make_unique<RawConnection>(port, from);
        }
    }
}

void WritersCase(const kelvora::test::ApiServer& server, const std::string& lanToken, const Options& o) {
    auto till = TillClient(server);
    auto health = [&] {
        auto r = till->Get("/health");
        return r && r->status == 200;
    };
    auto forSeconds = [](double s) {
        return [end = Clock::now() + std::chrono::milliseconds(static_cast<int64_t>(s * 1000))] {
            return Clock::now() < end;
        };
    };
    Repeat(Times(50), 1, health);  // warm-up
    const Series alone = Repeat(forSeconds(o.healthSeconds), 5, health);

    std::atomic<bool> stop{false};
    WriterCounts counts;
    const std::string request = "POST /v1/orders HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + lanToken +
                                "\r\nContent-Type: application/json\r\nContent-Length: " +
                                std::to_string(kOrderBody.size()) + "\r\n\r\n" + kOrderBody;
    std::vector<std::thread> writers;
    for (int i = 0; i < o.writers; ++i) {
        writers.emplace_back(OrderWriter, server.port(), LanAddress(i, o.addresses), std::cref(request),
                             std::cref(stop), std::ref(counts));
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const int writtenBefore = counts.written;
    const auto t0 = Clock::now();
    const Series during = Repeat(forSeconds(o.healthSeconds), 5, health);
    const double secs = Ms(Clock::now() - t0) / 1000;
    const int written = counts.written - writtenBefore;
    stop = true;
    for (auto& t : writers) t.join();
    if (counts.written == 0) Die("no LAN order was written (" + std::to_string(counts.other.load()) + " failed)");

    std::printf("the till's health check beside %d LAN order writers (%d addresses): %.0f orders/s while measured; "
                "%d written, %d refused (503), %d other in all\n",
                o.writers, o.addresses, written / secs, counts.written.load(), counts.refused.load(),
                counts.other.load());
    PrintBeside("GET /health", alone, during, "(goal: p99 <= x3)");

    PrintServed(server, "GET", "/health", 50, alone.ms.size(), during.ms.size());
}

// ---- an order during a product import -------------------------------------------------------------

void ImportCase(const kelvora::test::ApiServer& server, const Options& o) {
    std::vector<kelvora::test::XRow> rows = {{"Name", "Price", "Category", "Barcode", "Stock"}};
    for (int i = 1; i < o.importRows; ++i) {
        rows.push_back({"Imported " + std::to_string(i), "12.50", "Import " + std::to_string(i % 10),
                        "IMP" + std::to_string(i), std::to_string(i % 30)});
    }
    const std::string book = kelvora::test::WriteXlsx({{"Products", rows}});
    rows.clear();

    auto till = TillClient(server);
    auto order = [&] {
        auto r = till->Post("/v1/orders", kOrderBody, "application/json");
        return r && r->status == 201;
    };
    Repeat(Times(20), 1, order);  // warm-up
    const Series alone = Repeat(Times(o.ordersAlone), 20, order);

    std::atomic<bool> importing{true};
    double importMs = 0;
    std::string importReply;
    std::thread import([&] {
        auto cli = TillClient(server);
        cli->set_read_timeout(600, 0);
        httplib::MultipartFormDataItems items = {{"file", book, "products.xlsx", "application/octet-stream"}};
        const auto t0 = Clock::now();
        auto r = cli->Post("/v1/products/import", items);
        importMs = Ms(Clock::now() - t0);
        importReply = r ? std::to_string(r->status) + " " + r->body : std::string("no reply");
        importing = false;
    });
    const Series during = Repeat([&] { return importing.load(); }, 20, order);
    import.join();
    if (importReply.rfind("200 ", 0) != 0) Die("the import failed: " + importReply);

    std::printf("the till's orders during a product import of a %d-row sheet (workbook %zu bytes): %.0f ms, %.0f "
                "rows/s, %s\n",
                o.importRows, book.size(), importMs, (o.importRows - 1) / (importMs / 1000),
                importReply.substr(4).c_str());
    PrintBeside("POST /v1/orders", alone, during, "");
    std::printf("  %-24s p99 during %.0f ms (goal <= 500 ms)\n", "", during.Percentile(0.99));
}

}  // namespace

int main(int argc, char** argv) {
    const Options o = ParseOptions(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);  // figures so far survive a failure further on
    const auto began = Clock::now();
    if (!o.sharedCores) SplitCores();

    kelvora::test::SeededStore store;
    store.catalogJson = kelvora::test::PermissionCatalog(
        {"products.read", "products.import", "reports.daily.read", "orders.write"});
    store.roleDefaultsJson =
        kelvora::test::RoleAllows({{"owner", {"products.read", "products.import", "reports.daily.read", "orders.write"}},
                                   {"cashier", {"products.read", "orders.write"}}});
    store.staff = {kelvora::test::PinStaff("owner-1", "Owner", "owner", kPin),
                   kelvora::test::PinStaff("cash-1", "Cashier", "cashier", kPin)};
    kelvora::test::ApiServer server;
    std::string why;
    if (!server.Start(store, &why)) Die("the server did not start:\n" + why);
    kelvora::test::SeedLongCatalogue(server, o.products, o.descriptionChars);
    kelvora::bench::SeedSales((server.dir().path() / "data" / "pos.db").string());
    // The LAN devices sign in at the till and use their token from their own addresses.
    const std::string lanToken = server.SignIn("cash-1", kPin);
    if (lanToken.empty() || server.SignIn("owner-1", kPin).empty()) Die("sign-in failed");
    {  // the day has some sales for its report
        auto till = TillClient(server);
        for (int i = 0; i < 100; ++i) {
            auto r = till->Post("/v1/orders", kOrderBody, "application/json");
            if (!r || r->status != 201) Die("an order failed: " + (r ? r->body : std::string("no reply")));
        }
    }
    std::printf("(figures taken on a shared machine, under the load of other work)\n");

    if (o.only.empty() || o.only == "readers") ReadersCase(server, lanToken, o);
    if (o.only.empty() || o.only == "writers") WritersCase(server, lanToken, o);
    if (o.only.empty() || o.only == "import") ImportCase(server, o);
    std::printf("total %.0f s\n", Ms(Clock::now() - began) / 1000);
    server.process().terminate();
    return 0;
}
