// Package svc stands in for the Windows service package that Debian's
// golang.org/x/sys leaves out: the kit's nats-server.exe runs as an ordinary
// program only (cmake/windows/nats-server/README.md).
package svc

import "errors"

// ErrNoService is what every call that needs the service manager returns.
var ErrNoService = errors.New("this nats-server.exe runs as a program, not as a Windows service")

type State uint32
type Cmd uint32
type Accepted uint32

const (
	Stopped State = iota + 1
	StartPending
	StopPending
	Running
	ContinuePending
	PausePending
	Paused
)

const (
	Stop Cmd = iota + 1
	Pause
	Continue
	Interrogate
	Shutdown
	ParamChange
)

const (
	AcceptStop Accepted = 1 << iota
	AcceptPauseAndContinue
	AcceptShutdown
	AcceptParamChange
)

type Status struct {
	State                   State
	Accepts                 Accepted
	CheckPoint              uint32
	WaitHint                uint32
	ProcessId               uint32
	Win32ExitCode           uint32
	ServiceSpecificExitCode uint32
}

type ChangeRequest struct {
	Cmd           Cmd
	EventType     uint32
	EventData     uintptr
	CurrentStatus Status
	Context       uintptr
}

type Handler interface {
	Execute(args []string, r <-chan ChangeRequest, s chan<- Status) (svcSpecificEC bool, exitCode uint32)
}

// IsWindowsService answers false: the program was started as a program.
func IsWindowsService() (bool, error) { return false, nil }

// Run fails: there is no service dispatcher here.
func Run(name string, handler Handler) error { return ErrNoService }
