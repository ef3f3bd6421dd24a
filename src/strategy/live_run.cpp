// The live run: set-up, one iteration per spin (street stages, progression
// stages, settling), then the end-of-run report.
//
// Every amount stays the interpreter's object and every step works with the
// interpreter's arithmetic, comparison and rounding, so integers stay
// integers and floats round where the run rounds and nowhere else. Only the
// counters the run owns outright (`level`, `fibo_index`, `spin`) are native;
// they become integers wherever they meet an amount.
#include <array>
#include <utility>

#include "host.hpp"
#include "ladder.hpp"
#include "settings_file.hpp"
#include "strategy.hpp"

namespace trio_tempo {
namespace {

// --- settings of the strategy module --------------------------------------

// The one casino the strategy refuses to run on: the host's key of it, and its
// name as the refusal shows it.
constexpr const char* RESTRICTED_CASINO_KEY = "restricted_casino";
constexpr const char* RESTRICTED_CASINO_NAME = "Restricted Casino";
// Sender of the end-of-run e-mail.
constexpr const char* SENDER_ADDRESS = "reports@trio-tempo.example";

// Places in the host's list of table maximums (`max_bets`): straight, split,
// street, corner, six line, dozen, even chance.
constexpr long STREET_MAXIMUM = 2;
constexpr long DOZEN_MAXIMUM = 5;

// Pauses, in seconds, after or around a press on the casino's screen, for the
// screen to take it before the next. The host sees them as part of the run;
// whole seconds are passed as ints, as the run has always passed them.
namespace pauses {
constexpr double after_chip = 0.01;   // after each chip placed on a street
constexpr double around_press = 0.2;  // after a repeat, around a double (street stages, Fibonacci)
constexpr double after_six_street_double = 0.5;
constexpr double before_progression_double = 0.5;
constexpr long before_bet_window = 1;     // after the stake is charged, before the bet window is asked
constexpr long while_betting_closed = 1;  // before the betting check is asked again
constexpr long between_messages = 7;      // between the two spoken messages of the light wait
constexpr long before_refusal_closes = 1;
}  // namespace pauses

// --- texts -------------------------------------------------------------------

namespace texts {
py::Name strategy_name{"Trio Tempo"};
py::Name loading{"Loading ..."};
py::Name restricted_casino_key{RESTRICTED_CASINO_KEY};
py::Name sender_address{SENDER_ADDRESS};
py::Name topmost{"-topmost"};
py::Name appdata{settings_file::user_data_variable};
py::Name user_data_folder{settings_file::user_data_folder};
py::Name settings_file{trio_tempo::settings_file::file_name};
py::Name write_mode{"w"};
py::Name old_way{"Old way"};
py::Name chart_title{"Live Stats"};
py::Name chart_icon{"assets/Spin_Pilot_logo.ico"};
py::Name date_format{"%d/%m/%Y"};
py::Name won{"Won"};
py::Name lost{"Lost"};
py::Name table_limit{"Table Limit"};
py::Name tied{"Tied"};

// The progressions' names, in the table's order.
template <std::size_t... row>
std::array<py::Name, sizeof...(row)> names_of_rows(std::index_sequence<row...>) {
  return {py::Name{ladder::progressions[row].name}...};
}
std::array<py::Name, ladder::progressions.size()> progressions =
    names_of_rows(std::make_index_sequence<ladder::progressions.size()>{});
}  // namespace texts

namespace attributes {
py::Name sleep{"sleep"};
py::Name time{"time"};
py::Name Tk{"Tk"};
py::Name withdraw{"withdraw"};
py::Name attributes{"attributes"};
py::Name showerror{"showerror"};
py::Name parent{"parent"};
py::Name destroy{"destroy"};
py::Name _exit{"_exit"};
py::Name getenv{"getenv"};
py::Name path{"path"};
py::Name join{"join"};
py::Name makedirs{"makedirs"};
py::Name exist_ok{"exist_ok"};
py::Name close{"close"};
py::Name items{"items"};
py::Name now{"now"};
py::Name date{"date"};
py::Name strftime{"strftime"};
}  // namespace attributes

// --- interpreter facilities, looked up at each use ----------------------------

void sleep(double seconds) { py::call_method(global(names::time), attributes::sleep, py::floating(seconds)); }
void sleep_whole(long seconds) { py::call_method(global(names::time), attributes::sleep, py::integer(seconds)); }
py::Owned clock_reading() { return py::call_method(global(names::time), attributes::time); }

// A namespace name called as a function: for the module's own functions, their
// failures then carry their own traceback entry under the live run's.
template <class... A>
py::Owned call_global(py::Name& function, const A&... args) {
  return py::call(global(function), args...);
}

// Which streets the chips of one breakdown go on.
enum class Target { every_street, newest_street };

struct LiveRun {
  // Arguments, as the host passed them.
  PyObject* casino;
  PyObject* table;
  PyObject* currency;
  PyObject* base_unit;
  py::Owned initial_balance;
  py::Owned goal;
  py::Owned max_loss;
  py::Owned number;
  PyObject* to_addr;
  PyObject* version;
  PyObject* liveStats;

  host::Table at{casino, table};
  bool live_chart = false;
  const ladder::Progression* progression = &ladder::progressions[ladder::martingale_row];

  py::Owned start;
  py::Owned last_balance;
  py::Owned balance;
  py::Owned max_dozen;
  py::Owned bet_amount;
  long level = 1;
  long fibo_index = 0;  // the row's start on reaching six streets; read from there on
  py::Owned streets;
  bool add_sixth_street = true;
  bool first_iteration = true;
  long spin = 1;
  py::Owned spins;
  py::Owned balances;
  py::Owned zuze_rerar;
  // The street of stages 1 to 6 (at stage - 1): kept through later cycles;
  // empty until first chosen.
  std::array<py::Owned, ladder::six_street_stage> chosen_street;

  py::Owned play();

  // set-up
  void set_up();
  void refuse();
  void read_progression();
  void check_run_can_move();
  void wait_while_light();
  void open_chart();

  // spin loop
  bool should_continue();
  void play_spin();
  void add_chart_point();
  void place_stage();
  void place_street_stage(long stage);
  void choose_street(long stage);
  bool make_street_free(py::Owned& street);
  py::Owned lowest_free_street();
  void place_sixth_street_stage();
  void place_progression_stage();
  void place_fibonacci();
  void place_fibonacci_by_bets();
  void place_combination(long shares, Target target);
  py::Owned share_of_stake(long shares);
  void click_newest_street(PyObject* count);
  void click_every_street();

  // outcome
  void settle();
  void credit_win();
  void move_on_loss();
  py::Owned fibonacci_stake();
  py::Owned units(long count);

  // end
  void finish();
  py::Owned outcome();
};

py::Owned LiveRun::play() {
  set_up();
  while (should_continue()) play_spin();
  finish();
  return py::none();
}

// --- set-up -------------------------------------------------------------------

void LiveRun::set_up() {
  call_global(names::print, texts::loading.get());
  if (py::eq(casino, texts::restricted_casino_key.get())) refuse();
  if (py::eq(number, py::integer(0))) read_progression();
  check_run_can_move();

  start = clock_reading();
  initial_balance = round2(initial_balance);
  last_balance = initial_balance;
  balance = initial_balance;
  max_loss = round2(max_loss);
  goal = round2(goal);

  max_dozen = py::item(host::max_bets(at), py::integer(DOZEN_MAXIMUM));

  bet_amount = round2(base_unit);
  streets = py::new_list();
  spins = py::new_list();
  balances = py::new_list();

  wait_while_light();
  live_chart = py::truthy(liveStats);
  if (live_chart) open_chart();
}

// A message box over a hidden top-most root, then the host's whole process
// ends: no clean-up of the host's may run.
void LiveRun::refuse() {
  py::Owned root = py::call_method(global(names::tk), attributes::Tk);
  py::call_method(root, attributes::withdraw);
  py::call_method(root, attributes::attributes, texts::topmost.get(), Py_True);
  py::Owned message =
      py::require(PyUnicode_FromFormat("This strategy doesn't work on %s yet. ", RESTRICTED_CASINO_NAME));
  py::call_with_keyword(py::attr(global(names::messagebox), attributes::showerror),
                        py::Keyword{attributes::parent, root.get()}, texts::strategy_name.get(), message);
  sleep_whole(pauses::before_refusal_closes);
  py::call_method(root, attributes::destroy);
  py::call_method(global(names::os), attributes::_exit, py::integer(0));
}

// The host hands the progression over in the settings file, which is emptied
// after the first read; until the host has written it, it is read again.
void LiveRun::read_progression() {
  // os.path.join(os.getenv("APPDATA"), ...): the joining looked up first.
  py::Owned join = py::attr(py::attr(global(names::os), attributes::path), attributes::join);
  py::Owned appdata = py::call_method(global(names::os), attributes::getenv, texts::appdata.get());
  py::Owned user_data_path = py::call(join, appdata, texts::user_data_folder.get());
  py::call_with_keyword(py::attr(global(names::os), attributes::makedirs), py::Keyword{attributes::exist_ok, Py_True},
                        user_data_path);
  py::Owned file_path = py::call_method(py::attr(global(names::os), attributes::path), attributes::join, user_data_path,
                                        texts::settings_file.get());

  py::Owned data = call_global(names::read_data_from_file, file_path);
  py::call_method(py::call(builtin(Builtin::open), file_path, texts::write_mode.get()), attributes::close);
  while (py::eq(data, Py_None)) data = call_global(names::read_data_from_file, file_path);
  number = call_global(names::process_data, data);
}

// A progression the run does not know, or a stake that rounds to nothing,
// would keep the run going without ever betting or moving the bankroll.
void LiveRun::check_run_can_move() {
  static_assert(ladder::progressions.size() == 2, "the message below names every progression");
  std::size_t known = 0;
  while (known < ladder::progressions.size() && !py::eq(number, texts::progressions[known].get())) ++known;
  if (known == ladder::progressions.size()) {
    PyErr_Format(PyExc_ValueError, "unknown progression %R: expected '%s' or '%s'", number.get(),
                 ladder::progressions[0].name, ladder::progressions[1].name);
    py::throw_pending();
  }
  progression = &ladder::progressions[known];
  refuse_motionless_base_unit(round2(base_unit), base_unit);
}

void LiveRun::wait_while_light() {
  bool mute_called = false;
  bool message_told = false;
  while (py::truthy(host::is_light(at))) {
    if (!mute_called) {
      host::mute(at);
      mute_called = true;
    }
    if (!message_told) {
      host::speak_message();
      sleep_whole(pauses::between_messages);
      host::speak_message();
      message_told = true;
    }
  }
}

void LiveRun::open_chart() {
  zuze_rerar = host::live_graph(texts::chart_title.get(), texts::strategy_name.get(), texts::chart_icon.get(),
                                initial_balance.get());
  py::Owned xs = py::new_list();
  py::append(xs, py::integer(0));
  py::Owned ys = py::new_list();
  py::append(ys, initial_balance);
  host::update_graph(zuze_rerar.get(), texts::strategy_name.get(), xs.get(), ys.get(), [] { return py::integer(0); });
  host::keep_alive(zuze_rerar.get());
}

// --- spin loop ------------------------------------------------------------------

bool LiveRun::should_continue() {
  if (!py::ge(balance, least_balance_to_play(initial_balance, max_loss, bet_amount))) return false;
  if (!py::lt(balance, py::add(initial_balance, goal))) return false;
  // The stake per street is worked out before the table is asked.
  py::Owned per_street = round2(py::truediv(bet_amount, py::integer(ladder::six_street_stage)));
  return py::le(per_street, py::item(host::max_bets(at), py::integer(STREET_MAXIMUM)));
}

// A spin the table does not take bets for is neither bet, charged nor settled.
void LiveRun::play_spin() {
  if (py::truthy(host::can_I_bet(at))) {
    add_chart_point();
    place_stage();
    settle();
  } else {
    sleep_whole(pauses::while_betting_closed);
  }
  first_iteration = false;
}

void LiveRun::add_chart_point() {
  py::append(spins, py::integer(spin - 1));
  py::append(balances, balance);
  if (first_iteration || !live_chart) return;
  host::update_graph(zuze_rerar.get(), texts::strategy_name.get(), spins.get(), balances.get(),
                     [&] { return round2(bet_amount); });
  host::keep_alive(zuze_rerar.get());
}

void LiveRun::place_stage() {
  if (level <= ladder::last_street_stage) {
    place_street_stage(level);
  } else if (level == ladder::six_street_stage) {
    place_sixth_street_stage();
  } else {
    place_progression_stage();
  }
}

// Stages 1 to 5: one more street, one base unit on it; the earlier streets
// are placed again by the repeat press, and at stage 5 everything is doubled.
void LiveRun::place_street_stage(long stage) {
  choose_street(stage);
  if (stage == 1) {
    place_combination(1, Target::every_street);
    return;
  }
  host::click_at_repeat(at, initial_balance.get(), version);
  sleep(pauses::around_press);
  // The stage's stake in base units; one unit of it goes on the new street.
  const long stake_units = ladder::stage_units[static_cast<std::size_t>(stage)];
  place_combination(stake_units, Target::newest_street);
  if (stage == ladder::last_street_stage) {
    sleep(pauses::around_press);
    host::click_at_double(at, initial_balance.get(), version);
    sleep(pauses::around_press);
  }
}

// The street of stage k comes from the history: position 1, then k + 1 to 13.
// From stage 2 on, a street already bet is passed over, and if the search
// ends on one, the next free street of the same parity is taken.
void LiveRun::choose_street(long stage) {
  py::Owned& street = chosen_street[static_cast<std::size_t>(stage - 1)];
  const bool avoid_taken = stage > 1;
  for (long position = 1; position <= 13; position = position == 1 ? stage + 1 : position + 1) {
    py::Owned result = host::result_check(at, py::integer(position).get());
    if (py::ne(result, py::integer(0))) {
      street = call_global(names::get_street_number, result);
      if (!avoid_taken || !py::contains(streets, street)) break;
    }
  }
  // Only zeros read, and no street of this stage from an earlier cycle.
  if (!street) street = lowest_free_street();
  if (!street) return;
  if (avoid_taken && !make_street_free(street)) return;
  py::append(streets, street);
}

// Two streets on, wrapping within 1 to 12, until a free one; when every
// street of that parity is taken, the lowest free street; when all twelve
// are taken, false.
bool LiveRun::make_street_free(py::Owned& street) {
  constexpr int streets_of_one_parity = 6;
  for (int step = 0; step < streets_of_one_parity; ++step) {
    if (!py::contains(streets, street)) return true;
    street = py::add(py::mod(py::add(street, py::integer(1)), py::integer(12)), py::integer(1));
  }
  if (!py::contains(streets, street)) return true;
  py::Owned free = lowest_free_street();
  if (!free) return false;
  street = std::move(free);
  return true;
}

py::Owned LiveRun::lowest_free_street() {
  for (long candidate = 1; candidate <= 12; ++candidate) {
    py::Owned street = py::integer(candidate);
    if (!py::contains(streets, street)) return street;
  }
  return py::Owned();
}

void LiveRun::place_sixth_street_stage() {
  if (add_sixth_street) choose_street(ladder::six_street_stage);
  if (progression->placement == ladder::Placement::host_plan) {
    place_fibonacci();
    return;
  }
  // Stage 5's chips again, two units more on the sixth street, all doubled.
  host::click_at_repeat(at, initial_balance.get(), version);
  sleep(pauses::around_press);
  place_combination(ladder::six_street_share, Target::newest_street);
  host::click_at_double(at, initial_balance.get(), version);
  sleep(pauses::after_six_street_double);
}

void LiveRun::place_progression_stage() {
  if (progression->placement == ladder::Placement::host_plan) {
    place_fibonacci();
    return;
  }
  host::click_at_repeat(at, initial_balance.get(), version);
  sleep(pauses::before_progression_double);
  host::click_at_double(at, initial_balance.get(), version);
}

// The host is asked for its plan here and again in place_fibonacci_by_bets:
// the first answer only chooses between the two ways of placing, the second
// is the plan placed. A host may answer each call afresh, so both stay.
void LiveRun::place_fibonacci() {
  py::Owned answer = host::optimize_bet_placement(
      at, currency, py::integer(ladder::six_street_stage).get(), [&] { return round2(bet_amount); }, version);
  if (!py::eq(answer, texts::old_way.get())) {
    place_fibonacci_by_bets();
    return;
  }
  place_combination(ladder::six_street_stage, Target::every_street);
}

// The host's plan: at step i, one chip of bets[i] on every street (none for
// 0), then doubles[i] double presses.
void LiveRun::place_fibonacci_by_bets() {
  py::Owned answer = host::optimize_bet_placement(
      at, currency, py::integer(ladder::six_street_stage).get(), [&] { return round2(bet_amount); }, version);
  auto [bets, doubles] = py::unpack_pair(answer.get());
  const Py_ssize_t length = PyObject_Size(bets.get());
  if (length < 0) py::throw_pending();
  py::Owned steps = py::iterate(py::call(builtin(Builtin::range), py::require(PyLong_FromSsize_t(length))));
  while (py::Owned i = py::next(steps.get())) {
    py::Owned chip = py::item(bets, i);
    if (py::ne(chip, py::integer(0))) {
      host::click_at_base_unit(at, currency, chip.get(), balance.get(), initial_balance.get(), version);
      click_every_street();
    }
    py::Owned presses = py::item(doubles, i);
    if (!py::ne(presses, py::integer(0))) continue;
    py::Owned repetitions = py::iterate(py::call(builtin(Builtin::range), presses));
    while (py::next(repetitions.get())) {
      sleep(pauses::around_press);
      host::click_at_double(at, initial_balance.get(), version);
    }
  }
}

// round(bet_amount, 2) for the whole stake, round(bet_amount / shares, 2) for
// a share of it.
py::Owned LiveRun::share_of_stake(long shares) {
  if (shares == 1) return round2(bet_amount);
  return round2(py::truediv(bet_amount, py::integer(shares)));
}

// The host's chip breakdown of a share of the stake, each chip value
// selected once and clicked as often as the breakdown says.
void LiveRun::place_combination(long shares, Target target) {
  py::Owned combination = host::find_best_combination(at, currency, [&] { return share_of_stake(shares); }, version);
  py::Owned items = py::iterate(py::call_method(combination, attributes::items));
  while (py::Owned item = py::next(items.get())) {
    auto [chip, count] = py::unpack_pair(item.get());
    host::click_at_base_unit(at, currency, chip.get(), balance.get(), initial_balance.get(), version);
    if (target == Target::newest_street) {
      click_newest_street(count.get());
      continue;
    }
    py::Owned each_street = py::iterate(streets);
    while (py::Owned street = py::next(each_street.get())) {
      py::Owned clicks = py::iterate(py::call(builtin(Builtin::range), count));
      while (py::next(clicks.get())) {
        host::click_on_triple(at, street.get());
        sleep(pauses::after_chip);
      }
    }
  }
}

void LiveRun::click_newest_street(PyObject* count) {
  py::Owned clicks = py::iterate(py::call(builtin(Builtin::range), count));
  while (py::next(clicks.get())) {
    host::click_on_triple(at, py::item(streets.get(), Py_ssize_t{-1}).get());
    sleep(pauses::after_chip);
  }
}

void LiveRun::click_every_street() {
  py::Owned each_street = py::iterate(streets);
  while (py::Owned street = py::next(each_street.get())) {
    host::click_on_triple(at, street.get());
    sleep(pauses::after_chip);
  }
}

// --- outcome ----------------------------------------------------------------------

// Charges the stake, then settles the spin once the table has closed its bets
// and opened them again; otherwise the same stage is bet again next time.
void LiveRun::settle() {
  py::Owned winning_numbers = call_global(names::get_numbers_from_streets, streets);
  balance = round2(py::sub(balance, round2(bet_amount)));
  sleep_whole(pauses::before_bet_window);
  if (!py::truthy(host::bet_time_closed(at))) return;
  if (!py::truthy(host::can_I_bet(at))) return;
  ++spin;
  py::Owned result = host::result_check(at, py::integer(1).get());
  if (py::contains(winning_numbers, result)) {
    credit_win();
  } else {
    move_on_loss();
  }
}

void LiveRun::credit_win() {
  const long streets_bet = ladder::streets_of(level);
  // The credit is added to the balance in place (`balance += ...`).
  balance = py::iadd(
      balance, py::mul(py::integer(ladder::street_return), round2(py::truediv(bet_amount, py::integer(streets_bet)))));
  if (level >= ladder::six_street_stage) {
    if (progression->after_hit == ladder::AfterHit::restart) {
      bet_amount = round2(base_unit);
    } else {
      --fibo_index;
      bet_amount = fibonacci_stake();
    }
    if (progression->sixth_street_once && level == ladder::six_street_stage) add_sixth_street = false;
  }
  balance = round2(balance);
  if (!py::ge(balance, round2(last_balance))) return;
  // A new high starts the next cycle.
  last_balance = round2(balance);
  bet_amount = round2(base_unit);
  level = 1;
  streets = py::new_list();
  fibo_index = progression->start;
  add_sixth_street = true;
}

void LiveRun::move_on_loss() {
  ++level;
  if (level <= ladder::last_street_stage) {
    bet_amount = units(ladder::stage_units[static_cast<std::size_t>(level)]);
  } else if (level == ladder::six_street_stage) {
    if (progression->stake_rule == ladder::StakeRule::multiply) {
      bet_amount = units(progression->six_street_units);
    } else {
      fibo_index = progression->start;
      bet_amount = fibonacci_stake();
    }
  }
  if (level <= ladder::six_street_stage) return;
  if (progression->stake_rule == ladder::StakeRule::multiply) {
    bet_amount = round2(py::mul(py::integer(progression->factor), bet_amount));
  } else {
    ++fibo_index;
    bet_amount = fibonacci_stake();
  }
}

// round(fibo(fibo_index) * units * base_unit, 2)
py::Owned LiveRun::fibonacci_stake() {
  return round2(
      py::mul(py::mul(call_global(names::fibo, py::integer(fibo_index)), py::integer(progression->units)), base_unit));
}

// round(count * base_unit, 2)
py::Owned LiveRun::units(long count) { return round2(py::mul(py::integer(count), base_unit)); }

// --- end and report ---------------------------------------------------------------

void LiveRun::finish() {
  py::append(spins, py::integer(spin - 1));
  py::append(balances, balance);
  if (live_chart) {
    host::update_graph(zuze_rerar.get(), texts::strategy_name.get(), spins.get(), balances.get(),
                       [] { return py::integer(0); });
    host::keep_alive(zuze_rerar.get());
  }
  py::Owned result = outcome();

  py::Owned end = clock_reading();
  py::Owned total_time = host::format_time([&] { return py::require(PyNumber_Long(py::sub(end, start).get())); });
  py::Owned current_date = py::call_method(py::call_method(global(names::datetime), attributes::now), attributes::date);
  py::Owned formatted_date = py::call_method(current_date, attributes::strftime, texts::date_format.get());

  host::save_balance(spins.get());
  host::save_balance(balances.get());
  py::Owned record = py::new_list();
  for (PyObject* entry : {formatted_date.get(), casino, texts::strategy_name.get(), base_unit, initial_balance.get(),
                          goal.get(), balance.get(), result.get(), total_time.get()}) {
    py::append(record, entry);
  }
  host::save_data(record.get());
  host::send_email(
      at, host::Email{to_addr, result.get(), currency, base_unit, initial_balance.get(), balance.get(), goal.get(),
                      total_time.get(), texts::strategy_name.get(), texts::sender_address.get()});
  if (live_chart) host::run(zuze_rerar.get());
}

// The first test that holds names the outcome. The table-limit test compares
// half the stake with the dozen maximum read at set-up, not with the street
// maximum that stopped the loop.
py::Owned LiveRun::outcome() {
  auto word = [](py::Name& text) { return py::Owned::owning(text.get()); };
  if (py::ge(balance, py::add(initial_balance, goal))) return word(texts::won);
  if (py::lt(balance, least_balance_to_play(initial_balance, max_loss, bet_amount)) &&
      py::ne(balance, initial_balance)) {
    return word(texts::lost);
  }
  if (py::gt(round2(py::truediv(bet_amount, py::integer(2))), max_dozen)) return word(texts::table_limit);
  return word(texts::tied);
}

}  // namespace

py::Owned strategy(std::span<PyObject* const, 11> arguments) {
  const auto& a = arguments;
  LiveRun run{a[0],
              a[1],
              a[2],
              a[3],
              py::Owned::owning(a[4]),
              py::Owned::owning(a[5]),
              py::Owned::owning(a[6]),
              py::Owned::owning(a[7]),
              a[8],
              a[9],
              a[10]};
  return run.play();
}

}  // namespace trio_tempo
