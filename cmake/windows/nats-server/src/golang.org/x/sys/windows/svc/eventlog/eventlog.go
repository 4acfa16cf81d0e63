// Package eventlog stands in for the Windows event log package that Debian's
// golang.org/x/sys leaves out: opening the log fails, so nats-server's
// --syslog ends the server at its start with that message
// (cmake/windows/nats-server/README.md).
package eventlog

import "errors"

const (
	Error   = 1
	Warning = 2
	Info    = 4
)

var errNoEventLog = errors.New("this nats-server.exe writes no Windows event log; use --log FILE")

type Log struct{}

func InstallAsEventCreate(src string, eventsSupported uint32) error { return errNoEventLog }

func Open(source string) (*Log, error) { return nil, errNoEventLog }

func OpenRemote(host, source string) (*Log, error) { return nil, errNoEventLog }

func (l *Log) Close() error { return nil }

func (l *Log) Info(eid uint32, msg string) error { return errNoEventLog }

func (l *Log) Warning(eid uint32, msg string) error { return errNoEventLog }

func (l *Log) Error(eid uint32, msg string) error { return errNoEventLog }
