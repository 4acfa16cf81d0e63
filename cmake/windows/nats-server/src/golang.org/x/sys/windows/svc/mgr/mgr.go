// Package mgr stands in for the Windows service manager package that
// Debian's golang.org/x/sys leaves out: connecting fails, so nats-server's
// --signal says so (cmake/windows/nats-server/README.md).
package mgr

import "golang.org/x/sys/windows/svc"

type Mgr struct{}

type Service struct{}

// Connect fails: the kit's nats-server.exe does not talk to the service manager.
func Connect() (*Mgr, error) { return nil, svc.ErrNoService }

func (m *Mgr) Disconnect() error { return nil }

func (m *Mgr) OpenService(name string) (*Service, error) { return nil, svc.ErrNoService }

func (s *Service) Close() error { return nil }

func (s *Service) Control(c svc.Cmd) (svc.Status, error) { return svc.Status{}, svc.ErrNoService }

func (s *Service) Query() (svc.Status, error) { return svc.Status{}, svc.ErrNoService }
