/*
 * rt_client: the client side of bench/server/roundtrip.sh.
 *
 * Starts MCP stdio servers as a host application would and times what a client sees: process
 * start to the initialize answer, and the exchanges of the measure table below. A round opens one
 * session of every server; they stay open side by side and every exchange goes to each in turn,
 * in order and in reverse by turns (A B B A ...), the starts likewise from round to round. It
 * prints median and p10..p90 of every server and the ratio of the medians of each later server
 * to the first one's.
 *
 * The client is one thread and sleeps while it waits (blocking reads, poll while it still has
 * bytes to write), as real clients do: waking the server and being woken by it is part of what is
 * measured.
 *
 * Usage:
 *   rt_client [--sessions N] [--scale K] [--bridge] [--timeout S]
 *             --server NAME PATH [--arg A]... [--env VAR=VALUE]... [--stderr FILE] [--no-progress]
 *             --server NAME PATH ...
 * --sessions: recorded rounds (default 20), after one unrecorded round;
 * --scale: multiplies the exchanges per session of every measure; --bridge: also runs the measures
 * that need a bridge (the caller serves fastbridge with --progress 10 where the servers find it);
 * --timeout: seconds a round may take (default 120, times the scale). Each server gets the
 * caller's environment without KORVANE_MCP_LOG, plus its --env variables; its standard error
 * goes to its --stderr file (default /dev/null). --no-progress: the server forwards no progress
 * notifications (the calibration server, whose one tool never streams); no measure expects any
 * from it.
 *
 *   rt_client --calls N [--timeout S] --server NAME PATH ... [--server NAME PATH ...]
 * Instead of the measures: one session of each server after the other, which makes N tools/call
 * round trips of list_services one after another (each a success, so the caller serves a
 * bridge) after the initialize exchange, then closes its input; nothing is timed or printed.
 * This is the load whose cost bench/server/cost.sh counts, with a counting tool (valgrind,
 * strace) as PATH and the server among its --arg. One server is enough here.
 */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <math.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

/*
 * One measure: an exchange is `batch` requests written at once (1: a sequential round trip) and
 * read back until every one of them is answered; it is timed from the first write to the last
 * answer. Every "$ID" in `request` becomes the request's id, unique within a session. Each request
 * gets `notifications` lines without an id before its answer (progress, say) from every server
 * that forwards progress; the client checks the count. A measure whose requests reach the Korvane
 * bridge (tools/call) sets `needs_bridge`: it runs when the caller serves a bridge (fastbridge)
 * and passes --bridge; measures without one come first. Every answer must hold `answer_has`
 * when it is set (a tool result must not be an error one: a failed bridge call answers fast).
 */
struct measure {
  const char* name;
  const char* request;
  int batch;
  int reps;   /* recorded exchanges per session, at scale 1 */
  int warmup; /* unrecorded exchanges before them */
  int notifications;
  int needs_bridge; /* runs only with --bridge */
  double goal;      /* the ratio of medians to stay at or under; 0 for none */
  const char* answer_has;
};

#define PING "{\"jsonrpc\":\"2.0\",\"id\":$ID,\"method\":\"ping\"}"
#define TOOLS_LIST "{\"jsonrpc\":\"2.0\",\"id\":$ID,\"method\":\"tools/list\"}"
/* ideal answers every tools/call with its one tool, which calls "service.list". */
#define TOOLS_CALL                                                                  \
  "{\"jsonrpc\":\"2.0\",\"id\":$ID,\"method\":\"tools/call\",\"params\":{\"name\":" \
  "\"list_services\",\"arguments\":{}}}"
/* fastbridge streams its --progress lines before the reply to "package.install" only. */
#define INSTALL                                                                           \
  "{\"jsonrpc\":\"2.0\",\"id\":$ID,\"method\":\"tools/call\",\"params\":{\"_meta\":{"     \
  "\"progressToken\":$ID},\"name\":\"install_package\",\"arguments\":{\"major_version\":" \
  "\"2\",\"name\":\"composer\"}}}"
#define TOOL_OK "\"isError\":false"
enum { INSTALL_PROGRESS = 10 }; /* the fake's --progress */

static const struct measure measures[] = {
    {"ping round trip", PING, 1, 250, 20, 0, 0, 1.5, NULL},
    /* 39 tools against ideal's one */
    {"tools/list round trip", TOOLS_LIST, 1, 250, 20, 0, 0, 3.0, NULL},
    {"1000 pings written at once", PING, 1000, 4, 1, 0, 0, 1.0, NULL},
    {"tools/call round trip", TOOLS_CALL, 1, 250, 20, 0, 1, 1.3, TOOL_OK},
    /* against ideal's plain tools/call: what forwarding the progress adds */
    {"install_package, 10 progress", INSTALL, 1, 250, 20, INSTALL_PROGRESS, 1, 0, TOOL_OK},
    {"1000 tools/call written at once", TOOLS_CALL, 1000, 4, 1, 0, 1, 1.0, TOOL_OK},
};
enum { MEASURES = sizeof measures / sizeof measures[0] };

static const char INITIALIZE[] =
    "{\"jsonrpc\":\"2.0\",\"id\":0,\"method\":\"initialize\",\"params\":{\"protocolVersion\":"
    "\"2025-06-18\",\"capabilities\":{},\"clientInfo\":{\"name\":\"bench\",\"version\":\"1\"}}}\n";
static const char INITIALIZED[] =
    "{\"jsonrpc\":\"2.0\",\"method\":\"notifications/initialized\"}\n";
static const double COLD_START_GOAL = 1.3;
static const long RSS_GOAL_KIB = 3 * 1024;        /* before the first bridge call */
static const long BRIDGE_RSS_GOAL_KIB = 8 * 1024; /* after 1,000 concurrent ones */

/* Recorded values of one figure of one server. */
struct samples {
  double* v;
  size_t n, cap;
};

/* Buffered lines from the server's standard output. */
struct reader {
  int fd;
  char* buf;
  size_t cap, start, end;
};

/* A running server. */
struct session {
  pid_t pid;
  int to;
  struct reader from;
  long next_id;
  unsigned char* seen; /* answers seen in the current exchange, by id - first id */
  size_t seen_cap;
};

enum { MAX_SERVERS = 4, MAX_ARGS = 32, MAX_ENV = 32 };

/* The figures of a server: the cold start, one per measure, then the peak resident memory
 * before the measures that need a bridge and after them. */
enum {
  COLD_START = 0,
  FIRST_MEASURE = 1,
  PEAK_RSS = FIRST_MEASURE + MEASURES,
  PEAK_RSS_BRIDGE,
  FIGURES
};

struct server {
  const char* name;
  const char* argv[MAX_ARGS + 1];
  int argc;
  const char* env[MAX_ENV];
  int envc;
  const char* stderr_path;
  int no_progress;
  char** envp; /* built once before the first session */
  struct session session;
  struct samples figure[FIGURES];
};

static struct server servers[MAX_SERVERS];
static int server_count;
static const char* current = "";

/* Ends the servers still running when the client gives up. */
static void stop_servers(void) {
  for (int i = 0; i < server_count; i++)
    if (servers[i].session.pid > 0)
      kill(servers[i].session.pid, SIGKILL);
}

static void fail(const char* fmt, ...) __attribute__((format(printf, 1, 2), noreturn));
static void fail(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  fprintf(stderr, "rt_client: %s: ", current);
  vfprintf(stderr, fmt, ap);
  fputc('\n', stderr);
  va_end(ap);
  stop_servers();
  exit(1);
}

static void on_alarm(int sig) {
  (void)sig;
  static const char msg[] = "rt_client: a round took longer than its timeout\n";
  (void)!write(2, msg, sizeof msg - 1);
  stop_servers();
  _exit(3);
}

static double now_us(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (double)ts.tv_sec * 1e6 + (double)ts.tv_nsec / 1e3;
}

static void* grow(void* p, size_t bytes) {
  void* q = realloc(p, bytes);
  if (!q) {
    fputs("rt_client: out of memory\n", stderr);
    exit(1);
  }
  return q;
}

static void push(struct samples* s, double v) {
  if (s->n == s->cap) {
    s->cap = s->cap ? s->cap * 2 : 256;
    s->v = grow(s->v, s->cap * sizeof *s->v);
  }
  s->v[s->n++] = v;
}

/* One read(2) into the buffer; blocks unless poll said there is data. Returns 0 at end of file. */
static ssize_t fill(struct reader* r) {
  if (r->start == r->end)
    r->start = r->end = 0;
  if (r->end == r->cap) {
    if (r->start > 0) {
      memmove(r->buf, r->buf + r->start, r->end - r->start);
      r->end -= r->start;
      r->start = 0;
    } else {
      r->cap *= 2;
      r->buf = grow(r->buf, r->cap);
    }
  }
  ssize_t got;
  do
    got = read(r->fd, r->buf + r->end, r->cap - r->end);
  while (got < 0 && errno == EINTR);
  if (got < 0)
    fail("reading the server's output: %s", strerror(errno));
  r->end += (size_t)got;
  return got;
}

/* The next complete line in the buffer without its line feed, or NULL. */
static const char* next_line(struct reader* r, size_t* len) {
  char* nl = memchr(r->buf + r->start, '\n', r->end - r->start);
  if (!nl)
    return NULL;
  const char* line = r->buf + r->start;
  *len = (size_t)(nl - line);
  r->start += *len + 1;
  return line;
}

/* What an output line is, as far as the client needs to know. */
enum kind { NOTIFICATION, ANSWER, ERROR_ANSWER, OTHER };

/* Reads the top-level members of a JSON object line without building it: finds "id" (an integer)
 * and whether "result" or "error" is present. */
static enum kind classify_slow(const char* p, size_t n, long* id) {
  int depth = 0, in_string = 0, has_id = 0, has_result = 0, has_error = 0;
  const char* key = NULL;
  for (size_t i = 0; i < n; i++) {
    char c = p[i];
    if (in_string) {
      if (c == '\\')
        i++;
      else if (c == '"')
        in_string = 0;
      continue;
    }
    if (c == '"') {
      in_string = 1;
      if (depth == 1)
        key = p + i;
    } else if (c == '{' || c == '[') {
      depth++;
    } else if (c == '}' || c == ']') {
      depth--;
    } else if (c == ':' && depth == 1 && key) {
      size_t klen = (size_t)(p + i - key);
      if (klen == 4 && memcmp(key, "\"id\"", 4) == 0) {
        char* end;
        *id = strtol(p + i + 1, &end, 10);
        has_id = end != p + i + 1;
      } else if (klen == 8 && memcmp(key, "\"result\"", 8) == 0) {
        has_result = 1;
      } else if (klen == 7 && memcmp(key, "\"error\"", 7) == 0) {
        has_error = 1;
      }
      key = NULL;
    } else if (c == ',') {
      key = NULL;
    }
  }
  if (has_id && has_error)
    return ERROR_ANSWER;
  if (has_id && has_result)
    return ANSWER;
  return has_id ? OTHER : NOTIFICATION;
}

/* Both servers write answers as {"jsonrpc":"2.0","id":N,"result":...}; anything else goes the
 * slow way, so that reading a large answer costs no more than finding its line feed. */
static enum kind classify(const char* p, size_t n, long* id) {
  static const char prefix[] = "{\"jsonrpc\":\"2.0\",\"id\":";
  static const char result[] = ",\"result\":";
  const size_t plen = sizeof prefix - 1, rlen = sizeof result - 1;
  if (n > plen && memcmp(p, prefix, plen) == 0) {
    size_t i = plen;
    long v = 0;
    while (i < n && p[i] >= '0' && p[i] <= '9')
      v = v * 10 + (p[i++] - '0');
    if (i > plen && n - i >= rlen && memcmp(p + i, result, rlen) == 0) {
      *id = v;
      return ANSWER;
    }
  }
  return classify_slow(p, n, id);
}

static void show_line(const char* what, const char* line, size_t len) __attribute__((noreturn));
static void show_line(const char* what, const char* line, size_t len) {
  fail("%s: %.*s%s", what, (int)(len > 300 ? 300 : len), line, len > 300 ? "..." : "");
}

/* Writes `out` and reads until the `count` requests with ids first..first+count-1 are answered,
 * each once and each holding `answer_has` (unless NULL), after `notifications` notification
 * lines for each. Returns the time of the last answer. */
static double exchange(struct session* s, const char* out, size_t len, long first, int count,
                       int notifications, const char* answer_has) {
  if ((size_t)count > s->seen_cap) {
    s->seen_cap = (size_t)count;
    s->seen = grow(s->seen, s->seen_cap);
  }
  memset(s->seen, 0, (size_t)count);
  size_t off = 0;
  int answers = 0;
  long notes = 0;
  for (;;) {
    size_t n;
    const char* line;
    while ((line = next_line(&s->from, &n))) {
      long id = -1;
      switch (classify(line, n, &id)) {
        case NOTIFICATION:
          notes++;
          break;
        case ANSWER:
          if (id < first || id >= first + count || s->seen[id - first])
            show_line("an answer the client did not wait for", line, n);
          if (answer_has && !memmem(line, n, answer_has, strlen(answer_has))) {
            char what[128];
            snprintf(what, sizeof what, "an answer without %s", answer_has);
            show_line(what, line, n);
          }
          s->seen[id - first] = 1;
          answers++;
          break;
        case ERROR_ANSWER:
          show_line("an error answer", line, n);
        case OTHER:
          show_line("a line that is neither an answer nor a notification", line, n);
      }
    }
    if (answers == count) {
      double done = now_us();
      if (notes != (long)count * notifications)
        fail("%ld notifications where %ld were expected", notes, (long)count * notifications);
      return done;
    }
    if (off < len) {
      /* Write before polling: a short request fits in the pipe at once, so a round trip makes
       * no poll call. */
      ssize_t w = write(s->to, out + off, len - off);
      if (w > 0)
        off += (size_t)w;
      else if (errno != EAGAIN && errno != EINTR)
        fail("writing to the server: %s", strerror(errno));
      if (off < len) {
        struct pollfd fds[2] = {{.fd = s->to, .events = POLLOUT},
                                {.fd = s->from.fd, .events = POLLIN}};
        if (poll(fds, 2, -1) < 0 && errno != EINTR)
          fail("poll: %s", strerror(errno));
        if (!(fds[1].revents & (POLLIN | POLLHUP)))
          continue;
      }
    }
    if (fill(&s->from) == 0)
      fail("the server closed its output with %d of %d answers read", answers, count);
  }
}

/* Appends the request line of `tmpl` for `id` to dst; returns its length. */
static size_t build_line(char* dst, const char* tmpl, long id) {
  char* d = dst;
  for (const char* t = tmpl; *t;) {
    if (strncmp(t, "$ID", 3) == 0) {
      d += sprintf(d, "%ld", id);
      t += 3;
    } else {
      *d++ = *t++;
    }
  }
  *d++ = '\n';
  return (size_t)(d - dst);
}

static void start(struct server* sv, struct session* s) {
  int in[2], out[2];
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0)
    fail("pipe: %s", strerror(errno));
  int err = open(sv->stderr_path ? sv->stderr_path : "/dev/null",
                 O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (err < 0)
    fail("%s: %s", sv->stderr_path, strerror(errno));
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in[0], 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_adddup2(&fa, err, 2);
  int rc = posix_spawn(&s->pid, sv->argv[0], &fa, NULL, (char* const*)sv->argv, sv->envp);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0)
    fail("cannot start %s: %s", sv->argv[0], strerror(rc));
  close(in[0]);
  close(out[1]);
  close(err);
  s->to = in[1];
  fcntl(s->to, F_SETFL, O_NONBLOCK);
  s->from.fd = out[0];
  s->from.start = s->from.end = 0;
}

/* Peak resident memory of the running server since it started (VmHWM), in KiB. The rusage of
 * wait4 would not do: a child started by vfork counts its parent's pages up to exec. */
static long peak_rss_kib(pid_t pid) {
  char path[64], line[256];
  snprintf(path, sizeof path, "/proc/%d/status", (int)pid);
  FILE* f = fopen(path, "r");
  long kib = -1;
  while (f && fgets(line, sizeof line, f))
    if (sscanf(line, "VmHWM: %ld kB", &kib) == 1)
      break;
  if (f)
    fclose(f);
  if (kib < 0)
    fail("no VmHWM in %s", path);
  return kib;
}

/* Closes standard input and expects the server to finish with status 0 and no further output. */
static void finish(struct session* s) {
  close(s->to);
  size_t n;
  const char* line;
  while (fill(&s->from) > 0)
    if ((line = next_line(&s->from, &n)))
      show_line("output after the last answer", line, n);
  close(s->from.fd);
  int status;
  while (waitpid(s->pid, &status, 0) < 0)
    if (errno != EINTR)
      fail("waitpid: %s", strerror(errno));
  s->pid = 0;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    fail("the server ended with status 0x%x after its input closed", status);
}

static int scale = 1, with_bridge = 0;

/* The room the request lines of one exchange of `me` take at most. */
static size_t room_for(const struct measure* me) {
  size_t ids = 0;
  for (const char* t = me->request; (t = strstr(t, "$ID")); t += 3)
    ids++;
  return (size_t)me->batch * (strlen(me->request) + ids * 20 + 1);
}

/* The k-th server of an exchange: in order, or in reverse for a "B A" turn. */
static struct server* turn(int k, int reverse) {
  return &servers[reverse ? server_count - 1 - k : k];
}

/* Records figure f, the peak resident memory so far, of every server's session; returns 1. */
static int take_peak_rss(int record, int f) {
  for (int k = 0; k < server_count; k++) {
    current = servers[k].name;
    if (record)
      push(&servers[k].figure[f], (double)peak_rss_kib(servers[k].session.pid));
  }
  return 1;
}

/* One session of every server, all open at once and served in turns: each exchange goes to every
 * server in turn, in order and in reverse by turns (A B B A ...), so that what the machine's
 * load does in any second weighs on all of them alike. */
static void run_round(int record, int reverse) {
  static char* lines;
  static size_t lines_cap;
  for (int k = 0; k < server_count; k++) {
    struct server* sv = turn(k, reverse);
    struct session* s = &sv->session;
    current = sv->name;
    double t0 = now_us();
    start(sv, s);
    double t1 = exchange(s, INITIALIZE, sizeof INITIALIZE - 1, 0, 1, 0, NULL);
    if (record)
      push(&sv->figure[COLD_START], t1 - t0);
    if (write(s->to, INITIALIZED, sizeof INITIALIZED - 1) != (ssize_t)(sizeof INITIALIZED - 1))
      fail("writing the initialized notification: %s", strerror(errno));
    s->next_id = 1;
  }
  int rss_taken = 0;
  for (int m = 0; m < MEASURES; m++) {
    const struct measure* me = &measures[m];
    if (me->needs_bridge && !rss_taken)
      rss_taken = take_peak_rss(record, PEAK_RSS);
    if (me->needs_bridge && !with_bridge)
      continue;
    if (room_for(me) > lines_cap) {
      lines_cap = room_for(me);
      lines = grow(lines, lines_cap);
    }
    int reps = me->warmup + me->reps * scale;
    for (int r = 0; r < reps; r++) {
      for (int k = 0; k < server_count; k++) {
        struct server* sv = turn(k, (r + reverse) % 2);
        struct session* s = &sv->session;
        current = sv->name;
        long first = s->next_id;
        size_t len = 0;
        for (int i = 0; i < me->batch; i++)
          len += build_line(lines + len, me->request, s->next_id++);
        double begin = now_us();
        int notifications = sv->no_progress ? 0 : me->notifications;
        double end = exchange(s, lines, len, first, me->batch, notifications, me->answer_has);
        if (record && r >= me->warmup)
          push(&sv->figure[FIRST_MEASURE + m], end - begin);
      }
    }
  }
  if (!rss_taken)
    take_peak_rss(record, PEAK_RSS);
  if (with_bridge)
    take_peak_rss(record, PEAK_RSS_BRIDGE);
  for (int k = 0; k < server_count; k++) {
    struct server* sv = &servers[k];
    current = sv->name;
    finish(&sv->session);
  }
}

static int by_value(const void* a, const void* b) {
  double x = *(const double*)a, y = *(const double*)b;
  return (x > y) - (x < y);
}

/* The q-quantile of sorted values, interpolated between neighbouring ranks. */
static double quantile(const struct samples* s, double q) {
  if (s->n == 0)
    return NAN;
  double pos = q * (double)(s->n - 1);
  size_t lo = (size_t)pos;
  if (lo + 1 >= s->n)
    return s->v[s->n - 1];
  return s->v[lo] + (pos - (double)lo) * (s->v[lo + 1] - s->v[lo]);
}

/* Prints figure f of every server, then each later server's ratio of medians to the first's and
 * the goal for it. */
static void report(const char* title, int f, double goal) {
  for (int i = 0; i < server_count; i++) {
    struct samples* s = &servers[i].figure[f];
    qsort(s->v, s->n, sizeof *s->v, by_value);
    printf("%-32s %-12s %5zu %9.1f |%9.1f %9.1f %9.1f %9.1f %9.1f\n", i == 0 ? title : "",
           servers[i].name, s->n, quantile(s, 0.5), quantile(s, 0.1), quantile(s, 0.25),
           quantile(s, 0.5), quantile(s, 0.75), quantile(s, 0.9));
  }
  double base = quantile(&servers[0].figure[f], 0.5);
  for (int i = 1; i < server_count; i++) {
    double ratio = quantile(&servers[i].figure[f], 0.5) / base;
    printf("%-32s ratio of medians %s / %s: %.2f", "", servers[i].name, servers[0].name, ratio);
    if (goal > 0)
      printf("   (goal <= %.1f: %s)", goal, ratio <= goal ? "met" : "MISSED");
    putchar('\n');
  }
}

/* Prints a peak memory figure, and for each later server its highest value against the goal. */
static void report_rss(const char* title, int f, long goal_kib) {
  report(title, f, 0);
  for (int i = 1; i < server_count; i++) {
    const struct samples* r = &servers[i].figure[f];
    double most = r->v[r->n - 1];
    printf("%-32s %s at most %.0f KiB = %.2f MiB   (goal < %ld KiB: %s)\n", "", servers[i].name,
           most, most / 1024, goal_kib, most < goal_kib ? "met" : "MISSED");
  }
}

static char** build_env(const struct server* sv) {
  size_t n = 0;
  while (environ[n])
    n++;
  char** envp = grow(NULL, (n + (size_t)sv->envc + 1) * sizeof *envp);
  size_t k = 0;
  for (size_t i = 0; i < n; i++) {
    const char* e = environ[i];
    int drop = strncmp(e, "KORVANE_MCP_LOG=", 16) == 0;
    for (int j = 0; j < sv->envc && !drop; j++) {
      size_t name_len = strcspn(sv->env[j], "=");
      drop = strncmp(e, sv->env[j], name_len + 1) == 0;
    }
    if (!drop)
      envp[k++] = (char*)e;
  }
  for (int j = 0; j < sv->envc; j++)
    envp[k++] = (char*)sv->env[j];
  envp[k] = NULL;
  return envp;
}

static void usage(void) {
  fputs(
      "usage: rt_client [--sessions N] [--scale K] [--bridge] [--timeout S]\n"
      "                 --server NAME PATH [--arg A]... [--env VAR=VALUE]... [--stderr FILE]\n"
      "                 [--no-progress]\n"
      "                 --server NAME PATH ...\n"
      "       rt_client --calls N [--timeout S] --server NAME PATH ... [--server ...]\n",
      stderr);
  exit(2);
}

/* The --calls load: each server in turn, initialize, `calls` tools/call round trips, end. */
static void run_calls(long calls, int timeout_s) {
  char line[512];
  for (int k = 0; k < server_count; k++) {
    struct server* sv = &servers[k];
    struct session* s = &sv->session;
    current = sv->name;
    alarm((unsigned)timeout_s);
    start(sv, s);
    exchange(s, INITIALIZE, sizeof INITIALIZE - 1, 0, 1, 0, NULL);
    if (write(s->to, INITIALIZED, sizeof INITIALIZED - 1) != (ssize_t)(sizeof INITIALIZED - 1))
      fail("writing the initialized notification: %s", strerror(errno));
    for (long id = 1; id <= calls; id++)
      exchange(s, line, build_line(line, TOOLS_CALL, id), id, 1, 0, TOOL_OK);
    finish(s);
  }
  alarm(0);
}

int main(int argc, char** argv) {
  int sessions = 20, timeout_s = 120;
  long calls = 0;
  struct server* sv = NULL;
  for (int i = 1; i < argc; i++) {
    const char* a = argv[i];
    int has_value = i + 1 < argc;
    if (strcmp(a, "--bridge") == 0) {
      with_bridge = 1;
    } else if (strcmp(a, "--no-progress") == 0 && sv) {
      sv->no_progress = 1;
    } else if (!has_value) {
      usage();
    } else if (strcmp(a, "--sessions") == 0) {
      sessions = atoi(argv[++i]);
    } else if (strcmp(a, "--calls") == 0) {
      calls = atol(argv[++i]);
      if (calls < 1)
        usage();
    } else if (strcmp(a, "--scale") == 0) {
      scale = atoi(argv[++i]);
    } else if (strcmp(a, "--timeout") == 0) {
      timeout_s = atoi(argv[++i]);
    } else if (strcmp(a, "--server") == 0 && i + 2 < argc && server_count < MAX_SERVERS) {
      sv = &servers[server_count++];
      sv->name = argv[++i];
      sv->argv[sv->argc++] = argv[++i];
    } else if (strcmp(a, "--arg") == 0 && sv && sv->argc < MAX_ARGS) {
      sv->argv[sv->argc++] = argv[++i];
    } else if (strcmp(a, "--env") == 0 && sv && sv->envc < MAX_ENV && strchr(argv[i + 1], '=')) {
      sv->env[sv->envc++] = argv[++i];
    } else if (strcmp(a, "--stderr") == 0 && sv) {
      sv->stderr_path = argv[++i];
    } else {
      usage();
    }
  }
  if (server_count < (calls > 0 ? 1 : 2) || sessions < 1 || scale < 1 || timeout_s < 1)
    usage();
  signal(SIGPIPE, SIG_IGN);
  signal(SIGALRM, on_alarm);
  for (int i = 0; i < server_count; i++) {
    servers[i].envp = build_env(&servers[i]);
    servers[i].session.from.cap = 1 << 16;
    servers[i].session.from.buf = grow(NULL, servers[i].session.from.cap);
  }
  if (calls > 0) {
    run_calls(calls, timeout_s);
    return 0;
  }
  double began = now_us();
  /* An unrecorded round first fills the page cache and the client's buffers. Then the rounds
   * take turns at starting first (A B, B A, ...), as the exchanges in them do. */
  for (int round = -1; round < sessions; round++) {
    alarm((unsigned)(timeout_s * scale));
    run_round(round >= 0, round > 0 && round % 2);
  }
  alarm(0);

  printf(
      "%d sessions per server after a warm-up one, side by side, taking turns (A B B A ...); "
      "%.1f s in all.\nTimes in microseconds, wall clock as the client sees it.\n",
      sessions, (now_us() - began) / 1e6);
  printf("%-32s %-12s %5s %9s |%9s %9s %9s %9s %9s\n", "", "server", "n", "median", "p10", "p25",
         "p50", "p75", "p90");
  report("cold start to initialize answer", COLD_START, COLD_START_GOAL);
  for (int m = 0; m < MEASURES; m++)
    if (!measures[m].needs_bridge || with_bridge)
      report(measures[m].name, FIRST_MEASURE + m, measures[m].goal);
  report_rss("peak resident memory, KiB", PEAK_RSS, RSS_GOAL_KIB);
  if (with_bridge)
    report_rss("  after the bridge calls too", PEAK_RSS_BRIDGE, BRIDGE_RSS_GOAL_KIB);
  return 0;
}
