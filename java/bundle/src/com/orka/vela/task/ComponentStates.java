package com.orka.vela.task;

import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import org.osgi.framework.Bundle;
import org.osgi.framework.BundleContext;
import org.osgi.service.component.runtime.ServiceComponentRuntime;
import org.osgi.service.component.runtime.dto.ComponentConfigurationDTO;
import org.osgi.service.component.runtime.dto.ComponentDescriptionDTO;
import org.osgi.service.component.runtime.dto.ReferenceDTO;
import org.osgi.service.component.runtime.dto.UnsatisfiedReferenceDTO;

/**
 * The only class that touches the component runtime's API, loaded only once its service is there
 * (the import is optional): what each component of each bundle is, and why it is not active.
 */
final class ComponentStates {
    private static final String TASKLET = "com.orka.vela.tasklet.Tasklet";

    /** One component; {@code reason} is null when it is satisfied or active, {@code trace} when its activation threw. */
    record State(Bundle bundle, String component, boolean tasklet, String state, String reason, String trace) {
    }

    private ComponentStates() {
    }

    static List<State> of(Object service, BundleContext context) {
        ServiceComponentRuntime scr = (ServiceComponentRuntime) service;
        List<State> states = new ArrayList<>();
        for (ComponentDescriptionDTO d : scr.getComponentDescriptionDTOs()) {
            Bundle bundle = d.bundle == null ? null : context.getBundle(d.bundle.id);
            if (bundle == null || bundle.getState() != Bundle.ACTIVE) {
                // a bundle that is starting or stopping has components on their way
                continue;
            }
            boolean tasklet = d.serviceInterfaces != null && Arrays.asList(d.serviceInterfaces).contains(TASKLET);
            if (!scr.isComponentEnabled(d)) {
                states.add(new State(bundle, d.name, tasklet, "disabled",
                        "it is disabled (enabled=\"false\" in its description, or disabled since)", null));
                continue;
            }
            List<ComponentConfigurationDTO> configs = List.copyOf(scr.getComponentConfigurationDTOs(d));
            if (configs.isEmpty()) {
                boolean required = "require".equals(d.configurationPolicy);
                states.add(new State(bundle, d.name, tasklet, required ? "unsatisfied configuration" : "not yet made",
                        required ? needsConfiguration(d) : null, null));
                continue;
            }
            for (ComponentConfigurationDTO c : configs) {
                states.add(stateOf(bundle, d, tasklet, c));
            }
        }
        return states;
    }

    private static State stateOf(Bundle bundle, ComponentDescriptionDTO d, boolean tasklet, ComponentConfigurationDTO c) {
        switch (c.state) {
            case ComponentConfigurationDTO.ACTIVE:
                return new State(bundle, d.name, tasklet, "active", null, null);
            case ComponentConfigurationDTO.SATISFIED:
                return new State(bundle, d.name, tasklet, "satisfied", null, null);
            case ComponentConfigurationDTO.UNSATISFIED_CONFIGURATION:
                return new State(bundle, d.name, tasklet, "unsatisfied configuration", needsConfiguration(d), null);
            case ComponentConfigurationDTO.UNSATISFIED_REFERENCE:
                return new State(bundle, d.name, tasklet, "unsatisfied reference", unsatisfied(d, c), null);
            case ComponentConfigurationDTO.FAILED_ACTIVATION:
                String failure = c.failure == null ? "" : c.failure.strip();
                String first = failure.lines().findFirst().orElse("no reason given");
                return new State(bundle, d.name, tasklet, "failed activation",
                        "its activation failed: " + first, failure.isEmpty() ? null : failure);
            default:
                return new State(bundle, d.name, tasklet, "state " + c.state, "state " + c.state, null);
        }
    }

    private static String needsConfiguration(ComponentDescriptionDTO d) {
        String pids = d.configurationPid == null ? d.name : String.join(", ", d.configurationPid);
        return "it needs a configuration (configuration-policy require) and there is none with PID " + pids
                + ": give it component." + pids + ".KEY lines in the profile, or a file " + pids
                + ".cfg in the deploy folder";
    }

    private static String unsatisfied(ComponentDescriptionDTO d, ComponentConfigurationDTO c) {
        List<String> parts = new ArrayList<>();
        for (UnsatisfiedReferenceDTO u : c.unsatisfiedReferences == null ? new UnsatisfiedReferenceDTO[0]
                : c.unsatisfiedReferences) {
            String what = u.name;
            for (ReferenceDTO r : d.references == null ? new ReferenceDTO[0] : d.references) {
                if (r.name.equals(u.name)) {
                    what += " (" + r.interfaceName + (u.target != null ? ", target " + u.target : "") + ")";
                }
            }
            parts.add(what);
        }
        return "no service for its mandatory reference(s) " + String.join(", ", parts)
                + "; it is activated once there is one";
    }
}
