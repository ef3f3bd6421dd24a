import email
import json
from email import policy

import matplotlib.image
from tabletop import LiveGraph
from tabletop.run_records import format_time


def test_format_time():
    assert format_time(125) == "00:02:05"
    assert format_time(0) == "00:00:00"
    assert format_time(3 * 3600 + 7) == "03:00:07"
    assert format_time(125.9) == "00:02:05"


def test_series_and_summary_files(make_table):
    table = make_table()
    reports = table.reports
    spins_path = reports.save_balance([0, 1, 2])
    balances_path = reports.save_balance([100.0, 99.0, 111.0])
    assert spins_path.name == "series_spins.json" and balances_path.name == "series_balances.json"
    assert json.loads(spins_path.read_text()) == [0, 1, 2]
    assert json.loads(balances_path.read_text()) == [100.0, 99.0, 111.0]
    record = ["07/03/2025", "casino", "Trio Tempo", 1.0, 100.0, 10.0, 111.0, "Won", "00:01:00"]
    summary = reports.save_data(record)
    data = json.loads(summary.read_text())
    assert data["record"] == record and data["outcome"] == "Won" and data["balance"] == 111.0
    csv_lines = (summary.parent / "summary.csv").read_text().splitlines()
    assert csv_lines[0].startswith("date,casino,strategy") and csv_lines[1].startswith("07/03/2025,casino")


def test_the_email_is_a_standard_eml_file(make_table):
    table = make_table()
    path = table.reports.send_email(
        "casino", "table 1", "me@example.com", "Won", "EUR", 1.0, 100.0, 111.0, 10.0, "00:01:00", "Trio Tempo",
        "maker@example.com",
    )
    assert path.name == "report.eml"
    message = email.message_from_bytes(path.read_bytes(), policy=policy.default)
    assert message["To"] == "me@example.com" and message["From"] == "maker@example.com"
    assert "Won" in message["Subject"]
    body = message.get_content()
    assert "Final balance: 111.0" in body and "Duration: 00:01:00" in body


def test_the_chart_keeps_copies_and_draws_a_png(tmp_path):
    graph = LiveGraph("Live Stats", "Trio Tempo", "assets/Spin_Pilot_logo.ico", 100.0, output_dir=tmp_path)
    xs, ys = [0, 1], [100.0, 99.0]
    graph.update_graph("Trio Tempo", xs, ys, 2.0)
    graph.keep_alive()
    xs.append(2)
    assert graph.xs == [0, 1] and graph.stake == 2.0 and graph.keep_alives == 1
    path = graph.run()
    assert path == graph.png_path == tmp_path / "live_stats.png"
    image = matplotlib.image.imread(path)
    assert image.shape[0] > 100 and image.shape[1] > 100
